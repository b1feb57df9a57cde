/*
 * Exercises MediaSession over a real bus. The session under test and the client that questions it
 * live in this process, on separate connections to a private dbus-daemon. State goes in through
 * update, updateVolume and setCanRaise and is read back as a foreign program would see it, with
 * playerctl, gdbus, dbus-send or plain calls. Commands travel the other way and end in counters
 * and lists kept by the fixture. Because this process serves the session itself, the tests wait
 * through helpers that keep its event loop running; a plain blocking wait would leave the caller
 * without an answer.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QUrl>

#include <map>
#include <memory>
#include <set>

#include "DesktopTestSupport.h"
#include "PropertiesChangedSpy.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using test::getProperty;
using test::runProgram;
using test::waitFor;

const QString service = QString::fromLatin1(MediaSession::serviceName);
const QString path = QString::fromLatin1(MediaSession::objectPath);
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");

// A media session on a private bus whose five commands are counted, with the volume echoed
// back as the controller does.
class MediaSessionTest : public ::testing::Test {
protected:
    // The order matters: the application comes before the first connection, the bus before its
    // clients, and the icon file before the session that is given its path. A failed ASSERT skips
    // the test body.
    void SetUp() override {
        test::ensureQtApplication();
        ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
        ASSERT_TRUE(test::programOnPath("playerctl")) << "playerctl is not installed (scripts/packages.txt lists it)";
        bus_ = std::make_unique<test::PrivateSessionBus>();
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
        client_ = bus_->connect(QStringLiteral("client"));
        iconFile_ = (icons_ / "orvane.png").string();
        // The tests compare the published URL and never decode the picture, so the content is
        // free.
        test::writeFile(icons_ / "orvane.png", "not really a png");
        session_ = makeSession(QString::fromStdString(iconFile_));
        ASSERT_TRUE(startSession());
    }

    // Opens a connection of its own on each call, so a second session in the same test does not
    // share the first one's.
    std::unique_ptr<MediaSession> makeSession(const QString& iconFile) {
        auto session = std::make_unique<MediaSession>(bus_->connect(QStringLiteral("player")), iconFile);
        // Stands in the controller's place: the requested volume is recorded and handed back
        // through updateVolume, after which a read of Volume shows it. The session is both sender
        // and context object, so the captured pointer is not used after it is gone.
        QObject::connect(session.get(), &MediaSession::volumeRequested, session.get(), [this, s = session.get()](double v) {
            requestedVolumes_.push_back(v);
            s->updateVolume(v);
        });
        return session;
    }

    // The callbacks are told apart by position alone: play, pause, toggle, next, previous.
    bool startSession() {
        return session_->start([this] { ++calls_["play"]; }, [this] { ++calls_["pause"]; },
                               [this] { ++calls_["toggle"]; }, [this] { ++calls_["next"]; },
                               [this] { ++calls_["previous"]; });
    }

    // playerctl runs as a child process while runProgram keeps the event loop going; otherwise the
    // session could not answer it.
    test::ProgramResult playerctl(const QStringList& arguments) {
        return runProgram(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("orvane")} + arguments,
                          {bus_->environmentEntry()});
    }
    QString playerctlOut(const QStringList& arguments) { return playerctl(arguments).out.trimmed(); }

    QVariant player(const char* name) {
        return getProperty(client_, service, path, playerInterface, QString::fromLatin1(name));
    }
    // The map arrives as a D-Bus container still to be unpacked, which takes qdbus_cast; a plain
    // toMap() would not do it.
    QVariantMap metadata() { return qdbus_cast<QVariantMap>(player("Metadata")); }

    // Ready, not paused and connected: in the table further down, this is the combination that
    // shows as Playing.
    void playing(const QString& station, const QString& nowPlaying = QStringLiteral("C major · 92 BPM")) {
        session_->update(station, nowPlaying, true, false, true);
    }

    // Declared before the session, so the bus is still running when the session is destroyed.
    std::unique_ptr<test::PrivateSessionBus> bus_;
    QDBusConnection client_{QString()};
    test::TempDir icons_;
    std::string iconFile_;
    std::unique_ptr<MediaSession> session_;
    // The five keys are there from the start because the command test looks them up with at(),
    // which throws for a missing key.
    std::map<std::string, int> calls_{{"play", 0}, {"pause", 0}, {"toggle", 0}, {"next", 0}, {"previous", 0}};
    std::vector<double> requestedVolumes_;
};

TEST_F(MediaSessionTest, PlayerctlCommandsReachTheirCallbacks) {
    playing(QStringLiteral("Jazz"));
    struct Case {
        const char* command;
        const char* callback;
    };
    // Stop pauses: a radio continues where the music is.
    const Case cases[] = {{"play-pause", "toggle"}, {"play", "play"},         {"pause", "pause"},
                          {"stop", "pause"},        {"next", "next"},         {"previous", "previous"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Counts carry on from one case to the next, so each round is measured against a snapshot.
        // "pause" is reached twice, first by the pause command and then by stop.
        const std::map<std::string, int> before = calls_;
        const test::ProgramResult result = playerctl({QString::fromLatin1(c.command)});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        // playerctl ending does not prove that the callback has run, so the counter is polled.
        ASSERT_TRUE(waitFor([&] { return calls_[c.callback] == before.at(c.callback) + 1; }));
        for (const char* other : {"play", "pause", "toggle", "next", "previous"}) {
            if (std::string(other) != c.callback) {
                EXPECT_EQ(calls_[other], before.at(other)) << other;
            }
        }
    }
}

// Readiness and connection are decided first: if either is missing the status is Stopped and there
// is no metadata, paused or not. Only with both present does the paused flag choose between Paused
// and Playing.
TEST_F(MediaSessionTest, PlayerctlReadsTheStateByTheReadyPausedConnectedRules) {
    struct Case {
        const char* station;
        bool ready, paused, connected;
        const char* status;
        const char* title;  // empty: no metadata at all
        const char* artist;
        double rate;
    };
    // The third row has no station name and falls back to "Orvane" as title. The rows without
    // metadata expect empty output from playerctl.
    const Case cases[] = {
        {"Jazz Lounge", true, false, true, "Playing", "Jazz Lounge", "Orvane · C major · 92 BPM", 1.0},
        {"Jazz Lounge", true, true, true, "Paused", "Jazz Lounge", "Orvane · C major · 92 BPM", 1.0},
        {"", true, false, true, "Playing", "Orvane", "Orvane · C major · 92 BPM", 1.0},
        {"Jazz Lounge", false, false, true, "Stopped", "", "", 1.0},
        // A model download in progress counts as not connected, even when the engine is ready.
        {"Jazz Lounge", true, false, false, "Stopped", "", "", 1.0},
        {"Jazz Lounge", true, true, false, "Stopped", "", "", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.station) + " ready=" + std::to_string(c.ready) + " paused=" +
                     std::to_string(c.paused) + " connected=" + std::to_string(c.connected));
        // The same session serves all rows without a restart, so the Stopped rows also check that
        // the title of the row before has been cleared.
        session_->update(QString::fromUtf8(c.station), QStringLiteral("C major · 92 BPM"), c.ready, c.paused,
                         c.connected);
        EXPECT_EQ(playerctlOut({QStringLiteral("status")}).toStdString(), c.status);
        EXPECT_EQ(playerctlOut({QStringLiteral("metadata"), QStringLiteral("title")}).toStdString(), c.title);
        EXPECT_EQ(playerctlOut({QStringLiteral("metadata"), QStringLiteral("artist")}).toStdString(), c.artist);
        // One speed: paused shows in the status, never as a rate of 0 (which the interface forbids).
        EXPECT_EQ(player("Rate").toDouble(), c.rate);
        EXPECT_EQ(player("MinimumRate").toDouble(), 1.0);
        EXPECT_EQ(player("MaximumRate").toDouble(), 1.0);
    }
}

TEST_F(MediaSessionTest, MetadataDescribesALiveStation) {
    playing(QStringLiteral("Jazz Lounge"));
    const QVariantMap first = metadata();
    EXPECT_EQ(first.value(QStringLiteral("mpris:artUrl")).toString(),
              QUrl::fromLocalFile(QString::fromStdString(iconFile_)).toString());
    EXPECT_FALSE(first.contains(QStringLiteral("mpris:length"))) << "a live stream has no length";
    EXPECT_FALSE(player("CanSeek").toBool());
    // The position stays at 0 although the station is playing, in keeping with a stream that
    // cannot seek.
    EXPECT_EQ(player("Position").toLongLong(), 0);

    // The track id belongs to the station: a new now-playing text keeps it, a new station changes it.
    playing(QStringLiteral("Jazz Lounge"), QStringLiteral("F major · 70 BPM"));
    const QVariantMap sameStation = metadata();
    // Spaces and a slash in the name are deliberate: neither can stand inside an element of a
    // D-Bus object path, so the name cannot serve as the track id unchanged.
    playing(QStringLiteral("Late Night / Rain"));
    const QVariantMap otherStation = metadata();
    // The track id has the D-Bus type object path, not string, so it is taken out as a
    // QDBusObjectPath.
    const auto id = [](const QVariantMap& m) { return qvariant_cast<QDBusObjectPath>(m.value("mpris:trackid")).path(); };
    EXPECT_FALSE(id(first).isEmpty());
    EXPECT_EQ(id(sameStation), id(first));
    EXPECT_NE(id(otherStation), id(first));
    // playerctl prints an object path in quotes.
    EXPECT_EQ(playerctlOut({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).toStdString(),
              QStringLiteral("'%1'").arg(id(otherStation)).toStdString());
}

TEST_F(MediaSessionTest, WithoutAnIconTheArtworkIsLeftOut) {
    // Both sessions claim the same service name from different connections, so the old one has to
    // give it up before the new one can start.
    session_->stop();
    session_ = makeSession(QString());
    ASSERT_TRUE(startSession());
    playing(QStringLiteral("Jazz"));
    const QVariantMap m = metadata();
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Jazz"));
    EXPECT_FALSE(m.contains(QStringLiteral("mpris:artUrl")));
}

TEST_F(MediaSessionTest, VolumeWritesReachTheControllerClamped) {
    playing(QStringLiteral("Jazz"));
    ASSERT_EQ(playerctl({QStringLiteral("volume"), QStringLiteral("0.3")}).exitCode, 0);
    // The write reaches the list through the session's signal, which may come after playerctl has
    // ended.
    ASSERT_TRUE(waitFor([&] { return !requestedVolumes_.empty(); }));
    EXPECT_DOUBLE_EQ(requestedVolumes_.back(), 0.3);
    EXPECT_DOUBLE_EQ(playerctlOut({QStringLiteral("volume")}).toDouble(), 0.3);

    struct Case {
        double written, requested;
    };
    // Volumes are held between 0 and 1: 1.7 is requested as 1.0, -0.5 as 0.0, and 0.55 passes
    // unchanged.
    for (const Case c : {Case{1.7, 1.0}, Case{-0.5, 0.0}, Case{0.55, 0.55}}) {
        const std::size_t before = requestedVolumes_.size();
        test::setProperty(client_, service, path, playerInterface, QStringLiteral("Volume"), c.written);
        // Demands one further request per write, so a value that had to be clamped is still passed
        // on, and only once.
        ASSERT_TRUE(waitFor([&] { return requestedVolumes_.size() == before + 1; })) << c.written;
        EXPECT_DOUBLE_EQ(requestedVolumes_.back(), c.requested) << c.written;
        EXPECT_DOUBLE_EQ(player("Volume").toDouble(), c.requested) << c.written;
    }
}

// A Set whose value is not of the property's D-Bus type is refused as invalid arguments and
// changes nothing, however the client sends it; QtDBus alone would convert "0.5" and answer
// any other string with InternalError.
TEST_F(MediaSessionTest, WrongTypedSetsAreInvalidArgumentsAndChangeNothing) {
    ASSERT_TRUE(test::programOnPath("gdbus")) << "gdbus is not installed (scripts/packages.txt lists it)";
    ASSERT_TRUE(test::programOnPath("dbus-send")) << "dbus-send is not installed (scripts/packages.txt lists it)";
    playing(QStringLiteral("Jazz"));
    // Set from the controller's side, which leaves requestedVolumes_ empty. The value differs from
    // the 0.5 and 1 tried below, so a wrongly accepted write would show.
    session_->updateVolume(0.8);
    const QStringList environment{bus_->environmentEntry()};
    // gdbus reads values in GVariant text form, where the angle brackets make a variant: `<0.5>`
    // is a variant holding a double.
    const auto gdbusSet = [&](const QString& property, const char* value) {
        return runProgram(QStringLiteral("gdbus"),
                          {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                           QStringLiteral("--object-path"), path, QStringLiteral("--method"),
                           QStringLiteral("org.freedesktop.DBus.Properties.Set"), playerInterface, property,
                           QString::fromUtf8(value)},
                          environment);
    };
    // dbus-send wants the type of each argument spelled out, so the same Set travels as string,
    // string and variant.
    const auto dbusSendSet = [&](const QString& property, const char* value) {
        return runProgram(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service,
                           path, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                           QStringLiteral("string:") + playerInterface, QStringLiteral("string:") + property,
                           QString::fromUtf8(value)},
                          environment);
    };
    struct Case {
        const char* value;  // gdbus's text form, or dbus-send's with "dbus-send:" in front
    };
    // The list mixes values that cannot become a number with some that could: '0.5' and int32 1
    // would convert, yet neither is a double. `<<0.5>>` wraps the double in a second variant, and
    // `<[0.5]>` is an array.
    const Case wrongValues[] = {{"<'loud'>"},         {"<'0.5'>"},          {"<int32 1>"},
                                {"<true>"},           {"<<0.5>>"},          {"<[0.5]>"},
                                {"dbus-send:variant:string:loud"},          {"dbus-send:variant:int32:1"},
                                {"dbus-send:variant:boolean:true"}};
    for (const QString& property : {QStringLiteral("Volume"), QStringLiteral("Rate")}) {
        for (const Case& c : wrongValues) {
            SCOPED_TRACE(property.toStdString() + " = " + c.value);
            const std::string value = c.value;
            const bool viaDbusSend = value.rfind("dbus-send:", 0) == 0;
            // "dbus-send:" is 10 characters long, so "dbus-send:variant:int32:1" is passed on as
            // "variant:int32:1".
            const test::ProgramResult result = viaDbusSend ? dbusSendSet(property, c.value + 10) : gdbusSet(property, c.value);
            EXPECT_NE(result.exitCode, 0) << result.out.toStdString();
            EXPECT_TRUE(result.err.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << result.err.toStdString();
            // Checked after every single attempt, so a write that slips through is reported under
            // the value that caused it.
            EXPECT_TRUE(requestedVolumes_.empty());
            EXPECT_DOUBLE_EQ(player("Volume").toDouble(), 0.8);
            EXPECT_DOUBLE_EQ(player("Rate").toDouble(), 1.0);
        }
    }

    // A value sent bare, not in a variant, is no Set at all.
    QDBusMessage bare = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Set"));
    // The arguments are two strings and a bare double, where Set requires a variant in third
    // place.
    bare << playerInterface << QStringLiteral("Volume") << 0.5;
    const QDBusMessage bareReply = test::callServing(client_, bare);
    EXPECT_EQ(bareReply.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
    // Nor does a Set that names no interface get past the check.
    QDBusMessage unnamed = QDBusMessage::createMethodCall(service, path, QString(), QStringLiteral("Set"));
    // The value is wrapped in a variant as it should be, but holds a string. D-Bus lets a call
    // omit its interface, so the type check must not depend on that field being filled in.
    unnamed << playerInterface << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(QStringLiteral("0.5")));
    EXPECT_EQ(test::callServing(client_, unnamed).errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_TRUE(requestedVolumes_.empty());

    // Right types still work, read-only and unknown properties keep their own errors.
    const test::ProgramResult rate = gdbusSet(QStringLiteral("Rate"), "<1.0>");
    // 1.0 is the one rate that lies between the published minimum and maximum, and writing it is
    // accepted.
    EXPECT_EQ(rate.exitCode, 0) << rate.err.toStdString();
    const test::ProgramResult volume = dbusSendSet(QStringLiteral("Volume"), "variant:double:0.25");
    EXPECT_EQ(volume.exitCode, 0) << volume.err.toStdString();
    // A count of one also proves that none of the refused writes above reached the controller
    // late.
    ASSERT_TRUE(waitFor([&] { return requestedVolumes_.size() == 1; }));
    EXPECT_DOUBLE_EQ(requestedVolumes_.back(), 0.25);
    // The int32 is of the wrong type for a string property as well, so this pins down which error
    // wins: read-only is reported, not invalid arguments.
    EXPECT_TRUE(gdbusSet(QStringLiteral("PlaybackStatus"), "<int32 1>").err.contains(QStringLiteral("PropertyReadOnly")));
    EXPECT_TRUE(gdbusSet(QStringLiteral("Loudness"), "<0.5>").err.contains(QStringLiteral("UnknownProperty")));
}

// The refusing object shows the bus exactly what QtDBus shows for the same adaptors exported
// the ordinary way, and its methods and properties answer as they did.
TEST_F(MediaSessionTest, IntrospectionAndCallsAreQtDBusOwn) {
    // The reference is a second session that is never started. QtDBus exports its adaptors
    // directly, under the same path but on another connection, so the two descriptions can be
    // compared character by character.
    QDBusConnection plainBus = bus_->connect(QStringLiteral("plain"));
    MediaSession plain(plainBus);
    ASSERT_TRUE(plainBus.registerObject(path, &plain, QDBusConnection::ExportAdaptors));
    const auto introspect = [this](const QString& destination) {
        const QDBusMessage reply = test::callServing(
            client_, QDBusMessage::createMethodCall(destination, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                    QStringLiteral("Introspect")));
        return reply.arguments().value(0).toString().toStdString();
    };
    const std::string ours = introspect(service);
    EXPECT_FALSE(ours.empty());
    // The plain connection owns no service name, so it is addressed by the unique name the bus
    // gave it. The check for empty text above keeps two failed calls from counting as equal.
    EXPECT_EQ(ours, introspect(plainBus.baseService()));

    const auto call = [this](const QString& destination, const char* interface, const char* method) {
        return test::callServing(client_, QDBusMessage::createMethodCall(destination, path, QString::fromLatin1(interface),
                                                                       QString::fromLatin1(method)));
    };
    // The calls carry no arguments. Seek and GetAll each expect one, so they test a mismatched
    // call, NoSuchMethod an unknown one, and Ping one that is valid as it stands. Type and error
    // name have to agree, whatever they are.
    for (const auto& [interface, method] : {std::pair{"org.mpris.MediaPlayer2.Player", "Seek"},
                                            std::pair{"org.mpris.MediaPlayer2.Player", "NoSuchMethod"},
                                            std::pair{"org.freedesktop.DBus.Properties", "GetAll"},
                                            std::pair{"org.freedesktop.DBus.Peer", "Ping"}}) {
        SCOPED_TRACE(method);
        const QDBusMessage mine = call(service, interface, method);
        const QDBusMessage theirs = call(plainBus.baseService(), interface, method);
        EXPECT_EQ(mine.type(), theirs.type());
        EXPECT_EQ(mine.errorName().toStdString(), theirs.errorName().toStdString());
    }
    // Below the object there is nothing, as below an ordinary one.
    const auto introspectBelow = [this](const QString& destination) {
        return test::callServing(client_, QDBusMessage::createMethodCall(
                                              destination, path + QStringLiteral("/below"),
                                              QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                              QStringLiteral("Introspect")));
    };
    // The expected error is not written down as a name; it is whatever the plain export answers
    // for the same path.
    const QDBusMessage below = introspectBelow(service);
    EXPECT_EQ(below.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(below.errorName().toStdString(), introspectBelow(plainBus.baseService()).errorName().toStdString());
    // The connection outlives this function while the exported session is a local, so the path is
    // given up first.
    plainBus.unregisterObject(path);
}

TEST_F(MediaSessionTest, PropertiesChangedCarriesOnlyWhatChanged) {
    test::PropertiesChangedSpy spy(bus_->connect(QStringLiteral("spy")), path);
    // The spy needs signals to see that it is listening. The pokes alternate between 0.5 and 1.0
    // because repeating a volume sends no signal.
    ASSERT_TRUE(spy.arm([this](int attempt) { session_->updateVolume(attempt % 2 == 0 ? 0.5 : 1.0); }));
    // Signals from one sender arrive in order: once this one is in, so are the pokes.
    session_->updateVolume(0.75);
    // 0.75 is neither of the poke values, so finding it last means that no poke is still on its
    // way and the list can be cleared.
    ASSERT_TRUE(waitFor([&] { return !spy.changes.empty() && spy.changes.back().values.value("Volume") == 0.75; }));
    spy.changes.clear();

    // Not ready while nothing is shown: the loading text is remembered, nothing visible changed.
    session_->update(QStringLiteral("Jazz"), QStringLiteral("C major"), false, false, true);
    // Of the calls from here to the marker, three change something on the player interface: the
    // first start of play, the pause and the new volume. Each is followed by an identical call
    // that must stay silent, which gives the three signals counted below.
    playing(QStringLiteral("Jazz"), QStringLiteral("C major"));
    playing(QStringLiteral("Jazz"), QStringLiteral("C major"));
    session_->update(QStringLiteral("Jazz"), QStringLiteral("C major"), true, true, true);
    session_->update(QStringLiteral("Jazz"), QStringLiteral("C major"), true, true, true);
    session_->updateVolume(0.25);
    session_->updateVolume(0.25);
    session_->setCanRaise(true);  // the root interface's marker: it is sent last
    // Waiting for the marker replaces a fixed delay: signals from one sender keep their order, so
    // the player signals have arrived by then.
    ASSERT_TRUE(waitFor([&] { return !spy.of(rootInterface).empty(); }));

    const std::vector<QVariantMap> player = spy.of(playerInterface);
    ASSERT_EQ(player.size(), 3u);
    // Compares names as a set, so the order of properties within a signal does not matter.
    const auto keys = [](const QVariantMap& m) { return std::set<QString>(m.keyBegin(), m.keyEnd()); };
    EXPECT_EQ(keys(player[0]), (std::set<QString>{"PlaybackStatus", "Metadata"}));
    EXPECT_EQ(player[0].value("PlaybackStatus").toString(), QStringLiteral("Playing"));
    // Pausing leaves the metadata as it was, so the signal names the status and nothing else.
    EXPECT_EQ(keys(player[1]), (std::set<QString>{"PlaybackStatus"}));
    EXPECT_EQ(player[1].value("PlaybackStatus").toString(), QStringLiteral("Paused"));
    EXPECT_EQ(keys(player[2]), (std::set<QString>{"Volume"}));
    EXPECT_EQ(spy.of(rootInterface).front(), (QVariantMap{{"CanRaise", true}}));
}

TEST_F(MediaSessionTest, StopReleasesTheNameAndANewStartPublishesAgain) {
    playing(QStringLiteral("Jazz"));
    ASSERT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
    session_->stop();
    // Asked without polling: the name must already be free when stop() returns.
    EXPECT_FALSE(client_.interface()->isServiceRegistered(service).value());
    EXPECT_NE(playerctl({QStringLiteral("status")}).exitCode, 0);
    session_->update(QStringLiteral("Jazz"), QStringLiteral("C major · 92 BPM"), true, false, true);  // ignored

    ASSERT_TRUE(startSession());
    // Also shows that the update made while stopped was dropped and not kept for the next start.
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped")) << "nothing published yet";
    playing(QStringLiteral("Jazz"));
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
    EXPECT_EQ(playerctlOut({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Jazz"));

    // Commands after stop reach nobody.
    session_->stop();
    const std::map<std::string, int> before = calls_;
    // Called on the object itself, since no bus client can reach the player after its name is
    // gone.
    session_->requestToggle();
    // Gives a queued callback the chance to run, so that unchanged counts mean something.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls_, before);
}

TEST_F(MediaSessionTest, RaiseWaitsForSomethingToShowAndQuitIsRelayed) {
    int raised = 0, quits = 0;
    QObject::connect(session_.get(), &MediaSession::raiseRequested, [&] { ++raised; });
    QObject::connect(session_.get(), &MediaSession::quitRequested, [&] { ++quits; });
    const auto call = [this](const char* method) {
        return test::callServing(client_, QDBusMessage::createMethodCall(service, path, rootInterface,
                                                                       QString::fromLatin1(method)));
    };
    EXPECT_FALSE(getProperty(client_, service, path, rootInterface, QStringLiteral("CanRaise")).toBool());
    EXPECT_EQ(getProperty(client_, service, path, rootInterface, QStringLiteral("Identity")).toString(),
              QStringLiteral("Orvane"));
    // Raise is answered normally even while CanRaise is false; what is withheld is the
    // raiseRequested signal.
    EXPECT_EQ(call("Raise").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call("Quit").type(), QDBusMessage::ReplyMessage);
    // Quit was sent after Raise, so once it has been relayed, the earlier Raise has been dealt
    // with and a count of 0 can be trusted.
    ASSERT_TRUE(waitFor([&] { return quits == 1; }));
    EXPECT_EQ(raised, 0);

    session_->setCanRaise(true);
    EXPECT_TRUE(getProperty(client_, service, path, rootInterface, QStringLiteral("CanRaise")).toBool());
    // The same call as before now gets through, so setCanRaise takes effect on a running session.
    call("Raise");
    EXPECT_TRUE(waitFor([&] { return raised == 1; }));
}

// The two interfaces as the MPRIS 2.2 interface text defines them.
constexpr const char* mprisInterfaces = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="Fullscreen" type="b" access="readwrite"/>
    <property name="CanSetFullscreen" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek">
      <arg direction="in" type="x" name="Offset"/>
    </method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri">
      <arg direction="in" type="s" name="Uri"/>
    </method>
    <signal name="Seeked">
      <arg type="x" name="Position"/>
    </signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The properties MPRIS marks optional (a player may leave them out).
const std::set<std::string> optionalProperties = {"Fullscreen", "CanSetFullscreen", "DesktopEntry", "LoopStatus",
                                                  "Shuffle"};

// "Seek(in x Offset)", "Seeked(x Position)", "Rate d readwrite": one line per member.
std::set<std::string> members(const pugi::xml_node& interface, const char* kind) {
    // A set, so two interfaces compare by content whatever the order of their members.
    std::set<std::string> out;
    for (const pugi::xml_node& member : interface.children(kind)) {
        std::string line = member.attribute("name").value();
        // `kind` is a plain character pointer, so it is turned into a string to compare text and
        // not addresses.
        if (std::string(kind) == "property") {
            line += std::string(" ") + member.attribute("type").value() + " " + member.attribute("access").value();
        } else {
            line += "(";
            for (const pugi::xml_node& arg : member.children("arg")) {
                const std::string direction = arg.attribute("direction").value();
                // An open bracket at the end marks the first argument, which takes no comma.
                // SetPosition thus becomes "SetPosition(in o TrackId, in x Position)".
                if (line.back() != '(') line += ", ";
                // A method argument without a direction counts as "in", the default of the
                // introspection format. Signal arguments get no direction, even if the description
                // gives one.
                if (std::string(kind) == "method") line += (direction.empty() ? "in" : direction) + " ";
                line += std::string(arg.attribute("type").value()) + " " + arg.attribute("name").value();
            }
            line += ")";
        }
        out.insert(line);
    }
    return out;
}

TEST_F(MediaSessionTest, IntrospectionMatchesTheInterfaceDefinition) {
    ASSERT_TRUE(test::programOnPath("gdbus")) << "gdbus is not installed (scripts/packages.txt lists it)";
    playing(QStringLiteral("Jazz"));
    const test::ProgramResult introspected =
        runProgram(QStringLiteral("gdbus"),
                   {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                    QStringLiteral("--object-path"), path, QStringLiteral("--xml")},
                   {bus_->environmentEntry()});
    ASSERT_EQ(introspected.exitCode, 0) << introspected.err.toStdString();
    pugi::xml_document ours, defined;
    ASSERT_TRUE(ours.load_string(introspected.out.toStdString().c_str())) << introspected.out.toStdString();
    ASSERT_TRUE(defined.load_string(mprisInterfaces));
    for (const pugi::xml_node& expected : defined.child("node").children("interface")) {
        const std::string name = expected.attribute("name").value();
        SCOPED_TRACE(name);
        const pugi::xml_node actual = ours.child("node").find_child_by_attribute("interface", "name", name.c_str());
        // find_child_by_attribute yields an empty node when the interface is absent; stopping here
        // gives one clear failure instead of one per member.
        ASSERT_TRUE(actual) << introspected.out.toStdString();
        // Methods and signals must match exactly. Properties are checked in two passes: the first
        // refuses one that is undefined or has another type or access, the second looks for
        // missing ones.
        EXPECT_EQ(members(actual, "method"), members(expected, "method"));
        EXPECT_EQ(members(actual, "signal"), members(expected, "signal"));
        const std::set<std::string> properties = members(actual, "property");
        for (const std::string& property : properties) {
            EXPECT_TRUE(members(expected, "property").count(property)) << "not as defined: " << property;
        }
        for (const std::string& property : members(expected, "property")) {
            // The line starts with the property name, so cutting at the first space turns
            // "LoopStatus s readwrite" into "LoopStatus" for the lookup.
            if (optionalProperties.count(property.substr(0, property.find(' ')))) continue;
            EXPECT_TRUE(properties.count(property)) << "missing: " << property;
        }
    }
    // DesktopEntry is optional and the loop above would let it be absent, so it is asked for here.
    // The icon test below relies on the same name.
    EXPECT_EQ(getProperty(client_, service, path, rootInterface, QStringLiteral("DesktopEntry")).toString().toStdString(),
              "org.orvane.Orvane");
}

// Without an icon handed in, the artwork is the installed application icon, named after the
// desktop entry.
TEST_F(MediaSessionTest, ArtworkIsTheInstalledApplicationIcon) {
    test::TempDir data;
    // The icon lies where the hicolor theme keeps scalable application icons, below a data
    // directory of the test's own.
    const std::filesystem::path icon = data / "icons/hicolor/scalable/apps/org.orvane.Orvane.svg";
    test::writeFile(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Set before the session is made and kept until its first update, so the temporary directory
    // is in force whichever of these steps looks up the icon.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    session_->stop();
    // Built without makeSession because that always passes an icon argument, while this test is
    // about leaving it out. Volume requests are not echoed here.
    session_ = std::make_unique<MediaSession>(bus_->connect(QStringLiteral("installed")));
    ASSERT_TRUE(startSession());
    playing(QStringLiteral("Jazz"));
    qputenv("XDG_DATA_HOME", previous);
    EXPECT_EQ(metadata().value(QStringLiteral("mpris:artUrl")).toString().toStdString(),
              QUrl::fromLocalFile(QString::fromStdString(icon.string())).toString().toStdString());
}

}  // namespace
}  // namespace orvane
