// orvane ctl …: steers the running instance over the session bus.
#include <QCoreApplication>
#include <QVariantMap>

#include <cctype>

#include "Cli/CommandRegistry.h"
#include "Services/Control/ControlClient.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

// One row of the table that runCtl searches. run is a plain function pointer, so a lambda used
// there cannot capture anything.
struct Subcommand {
    const char* word;
    const char* argument;  // what the one argument is; nullptr: none
    void (*run)(ControlClient& client, const std::string& argument);
    // Commands that ask for music start Orvane where the bus can (D-Bus activation);
    // the others need it running.
    bool startsOrvane = false;
};

void printOk() { printJson({{"ok", true}}); }

// The confirmation is printed only once client.call has returned.
void call(ControlClient& client, const char* method, const QVariantList& arguments = {}) {
    client.call(QString::fromLatin1(method), arguments);
    printOk();
}

// "NowPlaying" → "now_playing", as every other command writes its keys.
std::string snakeCase(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            // Each capital after the first character gets its own underscore, so a run of capitals
            // is split letter by letter: "ID" would become "i_d".
            if (!out.empty()) out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

void status(ControlClient& client, const std::string&) {
    const json all = client.properties();
    json out = json::object();
    for (const auto& [name, value] : all.items()) {
        // The station list is left out here; the stations subcommand prints it in a fuller form.
        if (name != "Stations") out[snakeCase(name)] = value;
    }
    printJson(out);
}

void stations(ControlClient& client, const std::string&) {
    json out = json::array();
    // Each entry is an array with id, name and description in that order; at() throws on a shorter
    // one instead of reading past its end.
    for (const json& s : client.property(QStringLiteral("Stations"))) {
        out.push_back({{"id", s.at(0)}, {"name", s.at(1)}, {"description", s.at(2)}});
    }
    printJson(out);
}

void toggle(ControlClient& client, const std::string&) {
    // Anything but a boolean true counts as not paused, so an instance that was already running is
    // then told to pause.
    const json paused = client.property(QStringLiteral("Paused"));
    // An Orvane that this call started is meant to play, not to pause at once.
    const bool pause = !client.startedInstance() && !(paused.is_boolean() && paused.get<bool>());
    call(client, "SetPaused", {pause});
}

void mode(ControlClient& client, const std::string& word) {
    // The bus names are capitalised while the typed words must be lower case; "Auto" typed by the
    // user is refused.
    if (word == "auto") return call(client, "SetMode", {QStringLiteral("Auto")});
    if (word == "manual") return call(client, "SetMode", {QStringLiteral("Manual")});
    usageError("mode is auto or manual, not " + word);
}

void weights(ControlClient& client, const std::string& text) {
    // The typed map keeps its values as doubles, where a QVariantMap would wrap each one in a
    // variant.
    QMap<QString, double> map;
    for (const auto& [anchor, weight] : parseKeyValues(text, "weights")) map.insert(QString::fromStdString(anchor), weight);
    call(client, "SetManualWeights", {QVariant::fromValue(map)});
}

// "30m", "90s", "1h30m", "1h", or a number of minutes ("45"); "off" is 0. At most a day.
int parseTimerSeconds(const std::string& text, const std::string& what) {
    // "off" is the one way to get 0; a typed "0" or "0m" is turned down by the check for a time
    // above zero.
    if (text == "off") return 0;
    const std::string form = what + " takes a time such as 30m, 1h30m, 90s or off, not \"" + text + "\"";
    if (text.empty()) usageError(form);
    long long total = 0;
    std::size_t i = 0;
    bool sawUnit = false;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Each number needs one to six digits, which rules out signs, spaces and decimals. It also
        // keeps the arithmetic in range: 999999 hours is 3,599,996,400 seconds, far within a long
        // long.
        if (end == i || end - i > 6) usageError(form);
        const long long value = std::stoll(text.substr(i, end - i));
        // A number that ends the text has no unit and means minutes, so "45" gives 2700 seconds.
        if (end == text.size()) {
            if (sawUnit) usageError(form);  // "1h30": say what 30 is
            total += value * 60;
            i = end;
            break;
        }
        const char unit = text[end];
        total += value * (unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : -1'000'000'000LL);
        if (total < 0) usageError(form);
        sawUnit = true;
        // Moves past the unit to the next number: "1h30m" adds 3600, then 1800, for 5400 seconds
        // in all.
        i = end + 1;
    }
    if (total <= 0) usageError(what + " needs a time above zero (or off)");
    if (total > 24 * 3600) usageError(what + " takes at most a day (24h)");
    // The checks above leave 1 to 86,400, so the cast to int loses nothing; exactly 24h is still
    // accepted.
    return static_cast<int>(total);
}

// usage() and runCtl both read this table, so a new row works and shows up in the error texts at
// once. The usage string in the registration at the end is separate and has to be extended by
// hand. The trailing true marks the rows that may start Orvane; pause lacks it, since there is
// nothing to pause when none is running.
const Subcommand subcommands[] = {
    {"status", nullptr, status},
    {"stations", nullptr, stations},
    {"station", "ID", [](ControlClient& c, const std::string& id) { call(c, "SetStation", {QString::fromStdString(id)}); },
     true},
    {"next", nullptr, [](ControlClient& c, const std::string&) { call(c, "StepStation", {1}); }, true},
    {"previous", nullptr, [](ControlClient& c, const std::string&) { call(c, "StepStation", {-1}); }, true},
    {"play", nullptr, [](ControlClient& c, const std::string&) { call(c, "SetPaused", {false}); }, true},
    {"pause", nullptr, [](ControlClient& c, const std::string&) { call(c, "SetPaused", {true}); }},
    {"resume", nullptr, [](ControlClient& c, const std::string&) { call(c, "SetPaused", {false}); }, true},
    {"toggle", nullptr, toggle, true},
    {"volume", "V", [](ControlClient& c, const std::string& v) { call(c, "SetVolume", {parseDouble(v, "volume")}); }},
    {"mode", "auto|manual", mode},
    {"weights", "a=w,…", weights},
    {"shift-key", nullptr, [](ControlClient& c, const std::string&) { call(c, "ShiftKey"); }},
    {"sleep", "TIME|off",
     [](ControlClient& c, const std::string& t) { call(c, "SetSleepTimer", {parseTimerSeconds(t, "sleep")}); }},
    {"focus", "TIME|off",
     [](ControlClient& c, const std::string& t) { call(c, "StartFocusSession", {parseTimerSeconds(t, "focus")}); }},
    {"model", "small|base", [](ControlClient& c, const std::string& m) { call(c, "SetModel", {QString::fromStdString(m)}); }},
};

std::string usage() {
    std::string text;
    for (const Subcommand& s : subcommands) {
        if (!text.empty()) text += " | ";
        text += s.word;
        if (s.argument != nullptr) text += std::string(" ") + s.argument;
    }
    return text;
}

// The words are checked in full before the bus is touched. They are taken as they come, not
// through Arguments, so an argument that begins with a dash reaches the subcommand unchanged.
int runCtl(const std::vector<std::string>& words) {
    if (words.empty()) usageError("ctl needs a command: " + usage());
    const Subcommand* chosen = nullptr;
    for (const Subcommand& s : subcommands) {
        if (words[0] == s.word) chosen = &s;
    }
    if (chosen == nullptr) usageError("Unknown ctl command: " + words[0] + " (" + usage() + ")");
    // The count includes the subcommand word itself, so 2 means one argument; both missing and
    // extra words are refused.
    const std::size_t expected = chosen->argument != nullptr ? 2 : 1;
    if (words.size() != expected) {
        usageError(std::string("ctl ") + chosen->word +
                   (chosen->argument != nullptr ? std::string(" takes ") + chosen->argument : " takes no argument"));
    }
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // rather than temporaries.
    static int argc = 1;
    static char name[] = "orvane";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Created after the application and therefore destroyed before it, so the client has a Qt
    // application around it throughout.
    ControlClient client(QDBusConnection::sessionBus(),
                         chosen->startsOrvane ? ControlClient::Start::throughActivation : ControlClient::Start::never);
    chosen->run(client, expected == 2 ? words[1] : std::string());
    return 0;
}

}  // namespace
}  // namespace orvane::cli

// The spaces around the bars matter: subwordsOf takes the plain word after each lone bar as a
// subcommand, while "auto|manual" without spaces stays one argument. Keep the words in step with
// the subcommands table, or completion and help will differ from what runCtl accepts.
ORVANE_COMMAND(ctl, {"ctl", "status | stations | station ID | next | previous | play | pause | resume | toggle | volume V | "
                            "mode auto|manual | weights a=w,… | shift-key | sleep TIME|off | focus TIME|off | model small|base",
                     "Steer the running Orvane over the session bus. Where Orvane is installed with its D-Bus "
                     "activation file, station, next, previous, play, resume and toggle start it when it is not "
                     "running.",
                     orvane::cli::runCtl})
