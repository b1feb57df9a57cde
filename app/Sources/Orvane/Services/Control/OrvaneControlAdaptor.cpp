/*
 * Answers the control interface by translating between D-Bus types and the controller. Property
 * reads ask the controller each time and keep no copy. Methods with a restricted argument first
 * run a check that returns either nothing or a readable problem; accept() turns a problem into an
 * error reply, and the method ends before changing the controller. HandOver works differently: it
 * prepares its answer here, but the handler set on the service sends it later.
 */
#include "Services/Control/OrvaneControlAdaptor.h"

#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "Controller/MoodController.h"
#include "Models/MoodModelID.h"
#include "Services/Control/ControlNames.h"
#include "Services/Control/ControlService.h"
#include "Stations/StationSpec.h"

namespace orvane {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The engine status's key-value form for D-Bus: objects become a{sv}, lists of text as,
// other lists av; absent values (JSON null) and anything D-Bus cannot carry are left out,
// since an invalid value would abort the marshaller.
QVariant fromJson(const nlohmann::json& value) {
    if (value.is_object()) {
        QVariantMap map;
        for (const auto& [key, item] : value.items()) {
            if (QVariant v = fromJson(item); v.isValid()) map.insert(qs(key), v);
        }
        return map;
    }
    if (value.is_array()) {
        // all_of holds for an empty array, so an empty list goes out as an empty list of text,
        // whatever its items would have been.
        if (std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_string(); })) {
            QStringList texts;
            for (const auto& item : value) texts.push_back(qs(item.get<std::string>()));
            return texts;
        }
        QVariantList items;
        for (const auto& item : value) {
            // Items that cannot be carried are dropped, not replaced, so positions can shift: [1,
            // null, 2] becomes a list of two.
            if (QVariant v = fromJson(item); v.isValid()) items.push_back(QVariant::fromValue(QDBusVariant(v)));
        }
        return items;
    }
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_float()) return value.get<double>();
    // JSON's unsigned numbers count as integers here too, so whole numbers go out as signed 64-bit
    // values.
    if (value.is_number_integer()) return QVariant::fromValue(value.get<qlonglong>());
    if (value.is_string()) return qs(value.get<std::string>());
    // The invalid value tells the object and list branches above to leave this item out.
    return {};
}

}  // namespace

OrvaneControlAdaptor::OrvaneControlAdaptor(ControlService* service) : QDBusAbstractAdaptor(service), service_(service) {
    // Done at construction, so the types are known before ControlService::start() puts the object
    // on the bus.
    registerControlTypes();
}

// MARK: - Properties

ControlStationList OrvaneControlAdaptor::stations() const {
    ControlStationList list;
    for (const Station& s : service_->controller().stations()) list.push_back({qs(s.id), qs(s.name), qs(s.description)});
    return list;
}

QString OrvaneControlAdaptor::station() const { return qs(service_->controller().status().station); }

QString OrvaneControlAdaptor::mode() const { return MoodController::rawValue(service_->controller().mode()); }

ControlWeights OrvaneControlAdaptor::vector() const {
    ControlWeights map;
    for (const auto& [name, value] : service_->controller().vector().asMap()) map.insert(qs(name), value);
    return map;
}

ControlWeights OrvaneControlAdaptor::weights() const {
    ControlWeights map;
    for (const auto& [anchor, weight] : service_->controller().status().weights) map.insert(qs(anchor), weight);
    return map;
}

QString OrvaneControlAdaptor::nowPlaying() const { return service_->controller().formattedNowPlaying(); }

QVariantMap OrvaneControlAdaptor::status() const {
    // toMap() gives an empty map if the converted value is not a map.
    return fromJson(service_->controller().status().toKeyValues()).toMap();
}

bool OrvaneControlAdaptor::paused() const { return service_->controller().userPaused(); }

double OrvaneControlAdaptor::volume() const { return service_->controller().volume(); }

int OrvaneControlAdaptor::sleepRemaining() const { return service_->controller().sleepRemaining(); }

QString OrvaneControlAdaptor::sleepText() const { return service_->controller().sleepText(); }

QString OrvaneControlAdaptor::focusPhase() const { return service_->controller().focusPhase(); }

int OrvaneControlAdaptor::focusRemaining() const { return service_->controller().focusRemaining(); }

QString OrvaneControlAdaptor::focusText() const { return service_->controller().focusText(); }

int OrvaneControlAdaptor::focusSessionsToday() const { return service_->controller().focusSessionsToday(); }

// MARK: - Checks

std::optional<QString> OrvaneControlAdaptor::checkStation(const QString& id) const {
    const auto& all = service_->controller().stations();
    // The id must match exactly, including case.
    const bool known = std::any_of(all.begin(), all.end(), [&](const Station& s) { return qs(s.id) == id; });
    if (known) return std::nullopt;
    // A file of that name that does not load: its problem, not "unknown".
    const std::string file = id.toStdString() + ".json";
    for (const std::string& problem : service_->controller().status().stationProblems) {
        // rfind with position 0 tests for a prefix: the id "rain" picks a problem text that begins
        // with "rain.json". The first match is reported.
        if (problem.rfind(file, 0) == 0) return QStringLiteral("Station \u201c%1\u201d does not load: %2").arg(id, qs(problem));
    }
    return qs(StationSpec::unknownStationMessage(id.toStdString(), all));
}

std::optional<QString> OrvaneControlAdaptor::checkMode(const QString& mode) {
    if (MoodController::modeFromRawValue(mode)) return std::nullopt;
    return QStringLiteral("Unknown mode \"%1\"; the modes are: %2")
        .arg(mode, MoodController::modeRawValues().join(QStringLiteral(", ")));
}

std::optional<QString> OrvaneControlAdaptor::checkModel(const QString& model) {
    // SetModel relies on this being the same lookup it makes itself.
    if (MoodModelID::fromName(model.toStdString())) return std::nullopt;
    QStringList names;
    for (const MoodModelID id : MoodModelID::allCases()) names.push_back(qs(id.shortName()));
    return QStringLiteral("Unknown model \"%1\"; the models are: %2").arg(model, names.join(QStringLiteral(", ")));
}

// Accepts a partial map, since SetManualWeights fills in the anchors left out. Names are checked
// against the anchors the controller reports now, so a map that suits one station can be refused
// after a switch to another.
std::optional<QString> OrvaneControlAdaptor::checkWeights(const ControlWeights& weights) const {
    const QStringList anchors = service_->controller().anchorIDs();
    bool anyPositive = false;
    for (auto it = weights.cbegin(); it != weights.cend(); ++it) {
        if (!anchors.contains(it.key())) {
            return QStringLiteral("Unknown anchor \"%1\"; this station's anchors are: %2")
                .arg(it.key(), anchors.join(QStringLiteral(", ")));
        }
        // NaN fails both comparisons.
        if (!(it.value() >= 0 && it.value() <= MoodController::maxManualWeight)) {
            // Infinity is refused as well, by the upper bound.
            return QStringLiteral("The weight of \"%1\" must be a number of at least 0 and at most %2")
                .arg(it.key())
                .arg(MoodController::maxManualWeight);
        }
        // One weight above the floor is enough. A map whose weights all lie at or below it is
        // refused after the loop, and so is an empty map, for which the loop never runs.
        anyPositive = anyPositive || it.value() > MoodController::manualWeightFloor;
    }
    if (!anyPositive) return QStringLiteral("At least one weight must be above 0");
    return std::nullopt;
}

std::optional<QString> OrvaneControlAdaptor::checkVolume(double volume) {
    if (volume >= 0.0 && volume <= 1.0) return std::nullopt;  // NaN fails both
    return QStringLiteral("The volume must be between 0 and 1");
}

std::optional<QString> OrvaneControlAdaptor::checkTimerSeconds(int seconds) {
    // Both ends are accepted: 0 passes as the value that turns a timer off, and 24 * 3600 = 86400
    // is the longest time. Negative values are refused.
    if (seconds >= 0 && seconds <= 24 * 3600) return std::nullopt;
    return QStringLiteral("The time must be between 0 and 86400 seconds (a day)");
}

QVariantMap OrvaneControlAdaptor::HandOver(const QDBusMessage& call) {
    // Answered below with the refusal, or once the names are free, so the asker can take
    // them at once.
    call.setDelayedReply(true);
    const ControlService::HandOver& handOver = service_->handOver();
    if (!handOver) {
        service_->bus().send(call.createErrorReply(QString::fromLatin1(control::notSupportedError),
                                                   QStringLiteral("This Orvane has a window of its own and keeps playing")));
        // With a delayed reply set, Qt D-Bus does not send the returned map; the error just sent
        // is the whole answer.
        return {};
    }
    // Read before the handler is called, so the answer describes what was playing and not the
    // state after stopping.
    const QVariantMap playing{{QStringLiteral("Station"), station()},
                              {QStringLiteral("Volume"), volume()},
                              {QStringLiteral("Paused"), paused()}};
    // A handler that returns true has taken the reply and must send it, or the asker waits until
    // its call times out. If it returns false, the prepared reply is dropped and the error below
    // is sent instead, so the call gets a single answer.
    if (!handOver(call.createReply(QVariant(playing)))) {
        service_->bus().send(call.createErrorReply(QString::fromLatin1(control::notSupportedError),
                                                   QStringLiteral("This Orvane is handing over already")));
    }
    return {};
}

// Also used for a problem the controller itself reports, as in SetStation. Marking the reply as
// delayed keeps Qt D-Bus from adding its automatic empty reply to the error. Without a problem the
// call is left alone, and that automatic reply tells the caller it succeeded.
bool OrvaneControlAdaptor::accept(const std::optional<QString>& problem, const QDBusMessage& call) {
    if (!problem) return true;
    call.setDelayedReply(true);  // the error below is the reply
    service_->bus().send(call.createErrorReply(QString::fromLatin1(control::invalidArgumentError), *problem));
    return false;
}

// MARK: - Methods

void OrvaneControlAdaptor::SetStation(const QString& id, const QDBusMessage& call) {
    if (!accept(checkStation(id), call)) return;
    // A station that is listed can still fail to switch (its file broke since, no engine):
    // the caller hears why instead of an empty success.
    accept(service_->controller().switchStation(id), call);
}

// No check is made here: the step goes to the controller as given.
void OrvaneControlAdaptor::StepStation(int delta) { service_->controller().stepStation(delta); }

void OrvaneControlAdaptor::SetMode(const QString& mode, const QDBusMessage& call) {
    if (accept(checkMode(mode), call)) service_->controller().setModeRawValue(mode);
}

void OrvaneControlAdaptor::SetManualWeights(const QMap<QString, double>& weights, const QDBusMessage& call) {
    if (!accept(checkWeights(weights), call)) return;
    MoodController& controller = service_->controller();
    QVariantMap all;
    // Builds a complete map, so no weight from an earlier call lingers. With anchors a, b and c, a
    // call giving only b = 0.5 stores a = 0, b = 0.5, c = 0. The check above has refused unknown
    // names, so none is lost silently.
    for (const QString& anchor : controller.anchorIDs()) all.insert(anchor, weights.value(anchor, 0.0));
    // Must come before the branches below, since both push the weights the controller holds.
    controller.setManualWeightsMap(all);
    if (controller.mode() == MoodController::Mode::Manual) {
        // The mode does not change in this case, so the new weights are pushed directly.
        controller.pushManualWeights();
    } else {
        controller.setMode(MoodController::Mode::Manual);  // pushes the weights
    }
}

void OrvaneControlAdaptor::ShiftKey() { service_->controller().freshenHarmony(); }

void OrvaneControlAdaptor::SetPaused(bool paused) { service_->controller().setPaused(paused); }

void OrvaneControlAdaptor::SetVolume(double volume, const QDBusMessage& call) {
    if (accept(checkVolume(volume), call)) service_->controller().pushVolume(volume);
}

void OrvaneControlAdaptor::SetSleepTimer(int seconds, const QDBusMessage& call) {
    if (accept(checkTimerSeconds(seconds), call)) service_->controller().startSleepTimer(seconds);  // 0 cancels
}

void OrvaneControlAdaptor::StartFocusSession(int seconds, const QDBusMessage& call) {
    if (accept(checkTimerSeconds(seconds), call)) service_->controller().startFocusSession(seconds);  // 0 cancels
}

void OrvaneControlAdaptor::SetModel(const QString& model, const QDBusMessage& call) {
    if (!accept(checkModel(model), call)) return;
    // checkModel() has just accepted this name through the same lookup, so the optional holds a
    // value and can be dereferenced.
    service_->controller().selectModel(*MoodModelID::fromName(model.toStdString()));
}

}  // namespace orvane
