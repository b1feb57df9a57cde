/*
 * Tests the D-Bus control interface of a running instance from the outside and checks the effect
 * on its controller. Requests go in either through the real executable's ctl command or as direct
 * method calls on the client connection, while the instance lives in the test process, where
 * controller() can be read. Accepted requests must show up in the controller; refused ones must
 * return a named error and leave its state alone. Other tests compare the introspection data with
 * the packaged file and count change signals. The last two use a private bus without an instance,
 * to check what ctl reports when nothing answers.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>

#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <set>

#include "Platform/SingleInstance.h"
#include "PropertiesChangedSpy.h"
#include "RunningInstance.h"
#include "Services/Control/ControlNames.h"
#include "Services/Control/OrvaneControlAdaptor.h"

namespace orvane {
namespace {

using nlohmann::json;
using test::waitFor;

const QString service = QString::fromLatin1(control::serviceName);
const QString path = QString::fromLatin1(control::objectPath);
const QString interface = QString::fromLatin1(control::interfaceName);

struct Ctl {
    // The exit code of the process; the refusal tests expect 1 for a request that failed and 2 for
    // bad usage.
    int status = -1;
    json out;
};

// `orvane ctl …` run as its own process against the instance in this one.
class ControlServiceTest : public test::RunningInstanceTest {
protected:
    // The bus address is handed over in the child's environment, so the command reaches the
    // instance on the test's private bus and not one on the user's session.
    Ctl ctl(const QStringList& words) {
        const test::ProgramResult result =
            test::runProgram(QStringLiteral(ORVANE_EXECUTABLE), QStringList{QStringLiteral("ctl")} + words,
                             {bus_->environmentEntry()});
        // Parsing with exceptions off turns output that is not JSON into a discarded value. That
        // value equals no expected object, so the test fails at its own check instead of throwing
        // here.
        Ctl c{result.exitCode, json::parse(result.out.toStdString(), nullptr, false)};
        return c;
    }

    // Goes around the command line, so a test can send values that ctl would reject or translate
    // itself, such as a mode spelled "auto". The reply is returned whatever its type; callers must
    // check for ErrorMessage.
    QDBusMessage call(const char* method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method));
        message.setArguments(arguments);
        return test::callServing(client_, message);
    }
};

// The members of one interface of an introspection document, one line each, annotations and
// comments left out: what a client may rely on.
std::set<std::string> interfaceMembers(const std::string& xml, const char* name) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    std::set<std::string> members;
    // pugixml returns null nodes instead of failing, so a missing root or interface ends in an
    // empty set. The check that follows is needed because two empty sets would compare equal.
    const pugi::xml_node node = document.child("node").find_child_by_attribute("interface", "name", name);
    EXPECT_TRUE(node) << name << " in " << xml;
    for (const pugi::xml_node member : node.children()) {
        // Builds one comparable line, such as "property NAME TYPE ACCESS" or "method NAME (ARG
        // TYPE in)". The set makes the order of members irrelevant, while the order of arguments
        // within a member still counts.
        std::string line = std::string(member.name()) + " " + member.attribute("name").value();
        if (std::string(member.name()) == "property") {
            line += std::string(" ") + member.attribute("type").value() + " " + member.attribute("access").value();
        }
        // D-Bus lets the direction be omitted, meaning in for a method and out for a signal.
        // Filling in that default makes a file that leaves it out equal to one that writes it.
        for (const pugi::xml_node arg : member.children("arg")) {
            line += std::string(" (") + arg.attribute("name").value() + " " + arg.attribute("type").value() + " " +
                    arg.attribute("direction").as_string(member.name() == std::string("signal") ? "out" : "in") + ")";
        }
        // Text and comment nodes have no tag name and are dropped here.
        if (!std::string(member.name()).empty()) members.insert(line);
    }
    return members;
}

// The interface file the package installs for developers is the interface that answers.
TEST_F(ControlServiceTest, IntrospectionMatchesTheInstalledInterfaceFile) {
    // Introspect belongs to a standard interface, so the message is built by hand; call()
    // addresses only the control interface.
    const QDBusMessage reply = test::callServing(
        client_, QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                QStringLiteral("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const std::string live = reply.arguments().value(0).toString().toStdString();
    const std::string installed = test::readFile(test::sourceDir() / "packaging/dbus/org.orvane.Orvane1.xml");
    // Both sides are narrowed to the control interface, so the standard interfaces that the live
    // object also reports do not count as differences.
    EXPECT_EQ(interfaceMembers(installed, control::interfaceName), interfaceMembers(live, control::interfaceName));
}

TEST_F(ControlServiceTest, EveryCtlCommandReachesTheController) {
    // The cases run in sequence on one instance, so the starting station is pinned first.
    ASSERT_EQ(controller().status().station, "warm-analog");
    struct Case {
        QStringList words;
        std::function<bool(MoodController&)> reached;
    };
    // The order of the rows is part of the test, as each starts from the state the previous one
    // left. From jazz, next gives lofi-hiphop and previous returns to jazz; after pause, the first
    // toggle resumes, the second pauses, and resume has something to undo. The auto row precedes
    // weights, so the switch to manual there is a real change. For shift-key only the exit status
    // and the reply are checked.
    const std::vector<Case> cases = {
        {{"station", "jazz"}, [](MoodController& c) { return c.status().station == "jazz"; }},
        {{"next"}, [](MoodController& c) { return c.status().station == "lofi-hiphop"; }},
        {{"previous"}, [](MoodController& c) { return c.status().station == "jazz"; }},
        {{"pause"}, [](MoodController& c) { return c.userPaused(); }},
        {{"toggle"}, [](MoodController& c) { return !c.userPaused(); }},
        {{"toggle"}, [](MoodController& c) { return c.userPaused(); }},
        {{"resume"}, [](MoodController& c) { return !c.userPaused(); }},
        {{"volume", "0.4"}, [](MoodController& c) { return c.volume() == 0.4; }},
        // Both ends of the range: 0 mutes, 1 is full volume.
        {{"volume", "0"}, [](MoodController& c) { return c.volume() == 0.0; }},
        {{"volume", "1"}, [](MoodController& c) { return c.volume() == 1.0; }},
        {{"mode", "manual"}, [](MoodController& c) { return c.mode() == MoodController::Mode::Manual; }},
        {{"mode", "auto"}, [](MoodController& c) { return c.mode() == MoodController::Mode::Auto; }},
        // Weights steer at once: the mode becomes manual and unnamed anchors get 0.
        {{"weights", "airy=0.75,energy=0.25"},
         [](MoodController& c) {
             // 0.75 and 0.25 are exact in binary, so they can be compared with ==.
             const auto& w = c.manualWeights();
             return c.mode() == MoodController::Mode::Manual && w.at("airy") == 0.75 && w.at("energy") == 0.25 &&
                    w.at("late_night") == 0.0;
         }},
        {{"shift-key"}, [](MoodController&) { return true; }},
        {{"model", "small"}, [](MoodController& c) { return c.selectedModel() == MoodModelID::small; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const Ctl result = ctl(c.words);
        EXPECT_EQ(result.status, 0) << result.out.dump();
        EXPECT_EQ(result.out, (json{{"ok", true}}));
        // Polled rather than read once, so a change that lands a little after the command has
        // finished still counts.
        EXPECT_TRUE(waitFor([&] { return c.reached(controller()); }));
    }
}

// SetModel (`ctl model`) restarts the engine on the other model and plays it; both are
// installed, so nothing is downloaded. (Called in-process: a child forked while the engine's
// threads run cannot start under ThreadSanitizer.)
TEST_F(ControlServiceTest, TheModelCommandRestartsTheEngineOnThatModel) {
    // Both models have to be in place before the loop, which switches to each of them in turn.
    ASSERT_TRUE(instance_->installExportedModel(MoodModelID::base) && instance_->launchSmallModel())
        << "the build exported no models in build/models (the build exports both)";
    ASSERT_TRUE(instance_->waitUntilReady());
    ASSERT_EQ(controller().status().model, "mrt2_small");
    // The engine starts on small, so base comes first and both rounds are real switches.
    for (const MoodModelID model : {MoodModelID::base, MoodModelID::small}) {
        SCOPED_TRACE(model.shortName());
        // The method takes the short name, while the engine reports the raw value, such as
        // mrt2_small for small.
        const QDBusMessage reply = call("SetModel", {QString::fromStdString(model.shortName())});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The selection must already hold when the reply arrives; the engine follows later, which
        // is why its status is waited for below.
        EXPECT_EQ(controller().selectedModel(), model);
        EXPECT_TRUE(waitFor(
            [&] {
                // Refreshed on each poll, so the condition looks at the engine's current state and
                // not at the status from before the restart.
                controller().refreshStatus();
                return controller().status().ready && controller().status().model == model.rawValue();
            },
            240000))
            << "playing " << controller().status().model;
        EXPECT_FALSE(controller().isDownloadingModel());
        EXPECT_FALSE(controller().hasConnectionError()) << controller().connectionError().toStdString();
    }
}

TEST_F(ControlServiceTest, StatusAndStationsReadTheController) {
    controller().setStation(QStringLiteral("jazz"));
    const Ctl stations = ctl({"stations"});
    ASSERT_EQ(stations.status, 0);
    // Fatal, because the loop indexes the parsed array by the controller's count, and reading past
    // the end of a const JSON array is undefined.
    ASSERT_EQ(stations.out.size(), controller().stations().size());
    for (std::size_t i = 0; i < controller().stations().size(); ++i) {
        const Station& s = controller().stations()[i];
        // Compares whole objects, so an additional or missing field fails as well as a wrong
        // value.
        EXPECT_EQ(stations.out[i], (json{{"id", s.id}, {"name", s.name}, {"description", s.description}}));
    }

    const Ctl status = ctl({"status"});
    ASSERT_EQ(status.status, 0);
    EXPECT_EQ(status.out.at("station"), "jazz");
    // Status spells the mode with a capital, as the SetMode method requires, although the ctl
    // command takes it in lower case.
    EXPECT_EQ(status.out.at("mode"), "Auto");
    EXPECT_EQ(status.out.at("paused"), false);
    EXPECT_EQ(status.out.at("now_playing"), controller().formattedNowPlaying().toStdString());
    EXPECT_EQ(status.out.at("vector").size(), 4u);
    // The engine's own key-value form, with nested objects; an absent error is left out.
    EXPECT_EQ(status.out.at("status").at("station"), "jazz");
    EXPECT_EQ(status.out.at("status").at("station_name"), "Jazz Lounge");
    EXPECT_TRUE(status.out.at("status").at("playback").at("volume").is_number());
    EXPECT_FALSE(status.out.at("status").contains("error"));
}

TEST_F(ControlServiceTest, RefusedArgumentsChangeNothing) {
    struct Case {
        const char* method;
        QVariantList arguments;
        const char* message;  // a part of the readable message
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Wraps the map in its own ControlWeights type, so that it travels as the argument type
    // SetManualWeights expects and is refused for its content, not its signature.
    const auto weights = [](std::initializer_list<std::pair<const QString, double>> entries) {
        return QVariant::fromValue(ControlWeights(entries));
    };
    // Each row names a part of the message that tells the caller what is allowed. The method is
    // strict about case, so "auto" is refused where "Auto" is valid. NaN fails as not being a
    // number, while infinity fails the upper limit, like 1000.5. A single weight of 0 is in range
    // but leaves no weight above 0.
    const Case cases[] = {
        {"SetStation", {QStringLiteral("polka")}, "No such station \u201cpolka\u201d; the stations are: "},
        {"SetStation", {QString()}, "No such station \u201c\u201d"},
        {"SetMode", {QStringLiteral("auto")}, "Unknown mode \"auto\"; the modes are: Auto, Manual"},
        {"SetManualWeights", {weights({{"airy", -0.5}})}, "\"airy\" must be a number of at least 0"},
        {"SetManualWeights", {weights({{"airy", nan}})}, "\"airy\" must be a number"},
        // Each anchor at 1e308 once summed to infinity and left the engine with no weights.
        {"SetManualWeights", {weights({{"airy", 1e308}, {"energy", 1e308}, {"focus", 1e308}})}, "at most 1000"},
        {"SetManualWeights", {weights({{"airy", std::numeric_limits<double>::infinity()}})}, "at most 1000"},
        {"SetManualWeights", {weights({{"airy", 1000.5}})}, "at most 1000"},
        {"SetManualWeights", {weights({{"tuba", 1.0}})}, "Unknown anchor \"tuba\""},
        {"SetManualWeights", {weights({{"airy", 0.0}})}, "At least one weight must be above 0"},
        {"SetVolume", {1.5}, "between 0 and 1"},
        {"SetVolume", {-0.1}, "between 0 and 1"},
        {"SetVolume", {nan}, "between 0 and 1"},
        {"SetModel", {QStringLiteral("huge")}, "Unknown model \"huge\"; the models are: small, base"},
        {"SetModel", {QString()}, "Unknown model \"\""},
    };
    // The expected weights are whatever the instance started with, so they are recorded and not
    // written out.
    const auto manualBefore = controller().manualWeights();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName().toStdString(), control::invalidArgumentError);
        // The literals hold curly quotes beyond Latin-1, hence fromUtf8.
        EXPECT_TRUE(reply.errorMessage().contains(QString::fromUtf8(c.message))) << reply.errorMessage().toStdString();
    }
    // Checked once after all rows: a refused call that still changed something would leave its
    // trace here, since no row is meant to succeed.
    EXPECT_EQ(controller().status().station, "warm-analog");
    EXPECT_EQ(controller().mode(), MoodController::Mode::Auto);
    EXPECT_EQ(controller().manualWeights(), manualBefore);
    EXPECT_EQ(controller().volume(), 1.0);
    EXPECT_EQ(controller().selectedModel(), MoodModelID::small);
    EXPECT_FALSE(controller().hasConnectionError()) << "a refused station is not a failure of the instance";
}

// The interface's properties are read-only: a Set of any type, right or wrong, is refused as
// such (never Qt's InternalError) and changes nothing; the methods are how to change them.
TEST_F(ControlServiceTest, PropertySetsAreRefusedAsReadOnlyWhateverTheType) {
    struct Case {
        const char* property;
        QVariant value;
    };
    // Mixes values of the property's own type, such as 0.5 for Volume, with wrong ones, such as
    // text or a bool. The same error for both shows that the refusal does not depend on converting
    // the value first.
    const Case cases[] = {{"Volume", 0.5},          {"Volume", QStringLiteral("0.5")}, {"Volume", true},
                          {"Paused", true},         {"Paused", 1},                     {"Station", QStringLiteral("jazz")},
                          {"Station", 3},           {"Mode", QVariant::fromValue(QDBusVariant(QStringLiteral("Manual")))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " = " + c.value.toString().toStdString());
        const QDBusMessage reply =
            test::setProperty(client_, service, path, interface, QString::fromLatin1(c.property), c.value);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.PropertyReadOnly");
    }
    EXPECT_EQ(controller().volume(), 1.0);
    EXPECT_FALSE(controller().status().paused);
    EXPECT_EQ(controller().status().station, "warm-analog");
    EXPECT_EQ(controller().mode(), MoodController::Mode::Auto);
}

// An instance with a window (the tray application) keeps its place: HandOver is refused by
// name and the instance plays on, owning its name.
TEST_F(ControlServiceTest, HandOverIsRefusedByAnInstanceWithAWindow) {
    const QDBusMessage reply = call("HandOver", {});
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName().toStdString(), control::notSupportedError);
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("window"))) << reply.errorMessage().toStdString();
    // This call is addressed to the service name, so a reply also shows that the name still has an
    // owner that serves the interface.
    EXPECT_EQ(call("SetVolume", {0.5}).type(), QDBusMessage::ReplyMessage) << "still steered";
    EXPECT_TRUE(waitFor([&] { return controller().volume() == 0.5; }));
}

// Each documented range of the interface at and just beyond its ends: an accepted value lands
// in the controller as given, a refused one is answered with the error and changes nothing.
TEST_F(ControlServiceTest, RangesHoldTheirEndsAndRefuseJustBeyond) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct VolumeCase {
        double volume;
        bool accepted;
    };
    // The accepted rows change the state that the refused rows must keep: after 0.5, the refused
    // -0.1 has to leave 0.5, and after 1.0, the rows from 1.1 on have to leave 1.0.
    const VolumeCase volumes[] = {{0.5, true}, {-0.1, false}, {0.0, true},  {1.0, true},
                                  {1.1, false}, {nan, false},  {inf, false}, {-inf, false}};
    for (const VolumeCase& c : volumes) {
        SCOPED_TRACE(c.volume);
        // Taken anew for each row, since an accepted row moves the volume.
        const double before = controller().volume();
        const QDBusMessage reply = call("SetVolume", {c.volume});
        EXPECT_EQ(reply.type() == QDBusMessage::ErrorMessage, !c.accepted) << reply.errorMessage().toStdString();
        // Read without waiting, so the new volume must be in the controller by the time the reply
        // arrives.
        EXPECT_EQ(controller().volume(), c.accepted ? c.volume : before);
    }

    // Weights: any finite number of at least 0, one of them above 0.
    struct WeightCase {
        double airy;
        double energy;
        bool accepted;
    };
    // Weights are kept as given, not scaled to a sum of 1: 1000.0 must read back as 1000.0 and
    // 0.002 as 0.002. 1000.0 is the highest accepted value. A bad weight refuses the call even
    // when the other is valid, as with -0.1 and 1.0.
    const WeightCase weights[] = {{0.0, 1.0, true},  {-0.1, 1.0, false}, {0.0, 0.0, false},  {0.002, 0.0, true},
                                  {nan, 1.0, false}, {inf, 1.0, false},  {1000.0, 0.0, true}, {-0.0001, 0.0, false}};
    for (const WeightCase& c : weights) {
        SCOPED_TRACE(testing::Message() << "airy=" << c.airy << " energy=" << c.energy);
        const auto before = controller().manualWeights();
        const QDBusMessage reply = call(
            "SetManualWeights",
            {QVariant::fromValue(ControlWeights{{QStringLiteral("airy"), c.airy}, {QStringLiteral("energy"), c.energy}})});
        EXPECT_EQ(reply.type() == QDBusMessage::ErrorMessage, !c.accepted) << reply.errorMessage().toStdString();
        if (c.accepted) {
            // Exact comparison on purpose: rounding or normalising on the way would fail it.
            EXPECT_EQ(controller().manualWeights().at("airy"), c.airy);
            EXPECT_EQ(controller().manualWeights().at("energy"), c.energy);
        } else {
            EXPECT_EQ(controller().manualWeights(), before);
        }
    }
}

// A volume of -0.0 is a volume of 0: reported as 0.0, never "-0.0".
TEST_F(ControlServiceTest, NegativeZeroVolumeIsReportedAsZero) {
    const QDBusMessage reply = call("SetVolume", {-0.0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(controller().volume(), 0.0);
    // -0.0 == 0.0 is true, so the comparison above cannot tell the two apart; only the sign bit
    // can.
    EXPECT_FALSE(std::signbit(controller().volume()));
    const Ctl status = ctl({"status"});
    ASSERT_EQ(status.status, 0) << status.out.dump();
    // Compares the printed text, because as JSON numbers "-0.0" and "0.0" would be equal.
    EXPECT_EQ(status.out.at("volume").dump(), "0.0");
}

TEST_F(ControlServiceTest, CtlReportsRefusalsAndBadUsage) {
    struct Case {
        QStringList words;
        const char* domain;
        const char* description;
    };
    // "Usage" marks words that ctl cannot turn into a request, such as a missing volume or an
    // unknown command. "Control" marks a well-formed request whose value is refused: "volume 2" is
    // valid usage but out of range.
    const Case cases[] = {
        {{"station", "polka"}, "Control", "No such station \u201cpolka\u201d"},
        {{"weights", "airy=-1"}, "Control", "must be a number of at least 0"},
        {{"weights", "airy=1e308,energy=1e308,focus=1e308"}, "Control", "at most 1000"},
        {{"weights", "tuba=1"}, "Control", "Unknown anchor \"tuba\""},
        {{"volume", "2"}, "Control", "between 0 and 1"},
        {{"mode", "loud"}, "Usage", "mode is auto or manual"},
        {{"volume"}, "Usage", "ctl volume takes V"},
        {{"dance"}, "Usage", "Unknown ctl command: dance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const Ctl result = ctl(c.words);
        EXPECT_EQ(result.status, std::string(c.domain) == "Usage" ? 2 : 1);
        // Fatal, because the lines below index a const object, where a missing key is undefined
        // behaviour.
        ASSERT_TRUE(result.out.contains("error")) << result.out.dump();
        EXPECT_EQ(result.out["error"]["domain"], c.domain);
        EXPECT_NE(result.out["error"]["description"].get<std::string>().find(c.description), std::string::npos)
            << result.out.dump();
    }
    EXPECT_EQ(controller().status().station, "warm-analog");
    EXPECT_EQ(controller().volume(), 1.0);
}

TEST_F(ControlServiceTest, PropertiesChangedOnlyForChangedValues) {
    test::PropertiesChangedSpy spy(bus_->connect(QStringLiteral("spy")), path);
    // Alternates between 0.5 and 0.6 because only a changed value is signalled; pushing the same
    // one again would give the spy nothing to see. Neither is 0.3, so the first push below is a
    // real change.
    ASSERT_TRUE(spy.arm([this](int attempt) { controller().pushVolume(attempt % 2 == 0 ? 0.5 : 0.6); }));
    // Counts signals that carry the key, so one signal with several changed properties counts once
    // for each of them.
    const auto count = [&](const char* key) {
        int n = 0;
        for (const QVariantMap& c : spy.of(interface)) n += c.contains(QLatin1String(key)) ? 1 : 0;
        return n;
    };

    // Each value is set twice, and the second time must stay silent.
    controller().pushVolume(0.3);
    controller().pushVolume(0.3);
    controller().setPaused(true);
    controller().setPaused(true);
    controller().setMode(MoodController::Mode::Manual);  // the marker: sent after the others
    // D-Bus delivers the signals of one sender in order. Once Mode has arrived, the earlier ones
    // have too, and the counts below are final without a fixed delay.
    ASSERT_TRUE(waitFor([&] { return count("Mode") == 1; }));
    EXPECT_EQ(count("Volume"), 1);
    EXPECT_EQ(count("Paused"), 1);
    for (const QVariantMap& c : spy.of(interface)) {
        if (c.contains("Volume")) {
            EXPECT_EQ(c.value("Volume").toDouble(), 0.3);
        }
        if (c.contains("Paused")) {
            EXPECT_TRUE(c.value("Paused").toBool());
        }
        // The station list did not change: it is never resent.
        EXPECT_FALSE(c.contains("Stations"));
    }
}

// Uses no fixture, since the fixture would start the very instance that must be absent here.
TEST(ControlClientTest, WithoutAnInstanceCtlSaysOrvaneIsNotRunning) {
    test::ensureQtApplication();
    ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    for (const QStringList& words : {QStringList{"status"}, QStringList{"next"}, QStringList{"station", "jazz"}}) {
        // Two ways to find nobody: a working bus on which the name has no owner, and an address
        // where no bus listens. Both must give the same message.
        for (const QString& address : {bus.environmentEntry(), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")}) {
            const test::ProgramResult result = test::runProgram(QStringLiteral(ORVANE_EXECUTABLE),
                                                                QStringList{QStringLiteral("ctl")} + words, {address});
            EXPECT_EQ(result.exitCode, 1) << address.toStdString();
            const json out = json::parse(result.out.toStdString(), nullptr, false);
            EXPECT_EQ(out["error"]["description"], "Orvane is not running") << result.out.toStdString();
        }
    }
}

TEST(ControlClientTest, AnInstanceStillStartingIsToldApart) {
    test::ensureQtApplication();
    ASSERT_TRUE(test::PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    // The name is owned, the object is not there yet: what a start looks like for a moment.
    QDBusConnection starting = bus.connect(QStringLiteral("starting"));
    // Claims the name on a connection that registers no object, so a caller finds an owner but
    // nothing to answer the method.
    ASSERT_EQ(SingleInstance::claim(starting), SingleInstance::Claim::acquired);
    // A second claim is turned away, which confirms that the first really holds the name before
    // ctl is run.
    EXPECT_EQ(SingleInstance::claim(bus.connect(QStringLiteral("second"))), SingleInstance::Claim::alreadyRunning);
    const test::ProgramResult result = test::runProgram(QStringLiteral(ORVANE_EXECUTABLE),
                                                        {QStringLiteral("ctl"), QStringLiteral("next")},
                                                        {bus.environmentEntry()});
    EXPECT_EQ(result.exitCode, 1);
    const json out = json::parse(result.out.toStdString(), nullptr, false);
    // The exit status is 1, as when nothing runs, so a script has to look at the code or the
    // description to learn that trying again is worthwhile.
    EXPECT_EQ(out["error"]["code"], 4) << result.out.toStdString();
    EXPECT_EQ(out["error"]["description"], "Orvane is still starting; try again in a moment");
}

}  // namespace
}  // namespace orvane
