/*
 * Turns the command line into one action and an exit status. main first offers the arguments to
 * the tray program, then answers help and version requests, and otherwise looks up a command by
 * its words and runs it through runCommand. Failures from the lookup and from the command end in
 * reportError, which chooses between JSON and plain text and sets the exit status. Before main, an
 * early start-up hook blocks the stop signals, which main then unblocks for its own thread.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Cli/CommandRegistry.h"
#include "Cli/CommandSyntax.h"
#include "Cli/Programs.h"
#include "Shell/BundleInfo.h"
#include "Shell/Error.h"
#include "Shell/StopSignals.h"

namespace {

using orvane::cli::Command;

void printHelp() {
    std::cout << "Orvane " << orvane::BundleInfo::main().shortVersion()
              << ": generative ambient radio for the desktop.\n\n"
                 "Usage: orvane [--hidden] [--skip-whats-new] [--headless] [--screenshot]\n"
                 "                                 the tray application (--hidden: no player window at start)\n"
                 "       orvane COMMAND [ARGS…]   (JSON on standard output)\n\nCommands:\n";
    for (const Command& c : orvane::cli::sortedCommands()) {
        std::cout << "  " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n      " << c.summary << '\n';
    }
    std::cout << "\n  -h, --help           this text (orvane help COMMAND: one command's)\n"
                 "  -V, --version        version and build number\n"
                 "  --json               errors as JSON on standard output even on a terminal\n"
                 "\nExit status: 0 on success, 2 on a usage error, 1 on any other failure.\n"
                 "See orvane(1) for more.\n";
}

// The command whose (possibly multi-word) name is the longest prefix of the arguments.
const Command* findCommand(const std::vector<std::string>& words, std::size_t& consumed) {
    // A null result means no command matched, and consumed then keeps the caller's value. The
    // pointer refers to an element of commands(), so that container has to outlive this function.
    const Command* best = nullptr;
    for (const Command& c : orvane::cli::commands()) {
        std::istringstream parts(c.name);
        std::string part;
        std::size_t n = 0;
        bool match = true;
        // The name is compared word by word, so a name of two words needs both arguments in order;
        // running out of arguments is a mismatch.
        while (parts >> part) {
            if (n >= words.size() || words[n] != part) {
                match = false;
                break;
            }
            ++n;
        }
        // With commands "a" and "a b" and the arguments "a b x", the first match sets consumed to
        // 1 and the second replaces it with 2. Of two equally long matches the first stays.
        if (match && (best == nullptr || n > consumed)) {
            best = &c;
            consumed = n;
        }
    }
    return best;
}

// The commands whose name starts with `word` as a word of its own ("station" → "station show", …).
std::vector<Command> commandsUnder(const std::string& word) {
    std::vector<Command> group;
    for (const Command& c : orvane::cli::sortedCommands()) {
        // The added space makes the word match as a whole: "stations list" does not belong to
        // "station", and neither does a command named just "station".
        if (c.name.rfind(word + " ", 0) == 0) group.push_back(c);
    }
    return group;
}

void printCommandHelp(const Command& c) {
    std::cout << "Usage: orvane " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n\n"
              << c.summary
              << "\n\nExit status: 0 on success, 2 on a usage error, 1 on any other failure. The error is JSON on "
                 "standard output when that is not a terminal (or with --json), and one line on standard error "
                 "for a person.\n";
}

void printGroupHelp(const std::vector<Command>& group) {
    for (const Command& c : group) {
        std::cout << "orvane " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n    " << c.summary << '\n';
    }
}

// Errors are JSON on standard output for a program reading it, and one plain line on
// standard error for a person: whenever standard output shows no JSON to one, or standard
// error is a terminal of its own. Usage errors exit 2, every other failure 1.
int reportError(const orvane::Error& e, bool json) {
    // With output piped and standard error on a terminal, both forms appear. With --json on a
    // terminal, or with both streams redirected, only the JSON does. Without JSON, the plain line
    // is written wherever standard error leads.
    if (json) {
        orvane::cli::printJson(
            {{"error", {{"domain", e.domain()}, {"code", e.code()}, {"description", e.description()}}}});
    }
    const bool jsonReachesAPerson = json && isatty(STDOUT_FILENO) == 1;
    if (!json || (isatty(STDERR_FILENO) == 1 && !jsonReachesAPerson)) {
        std::cerr << "orvane: " << e.description() << '\n' << std::flush;
    }
    // The exit status follows from the domain alone; the code inside the error does not affect it.
    return e.domain() == orvane::ErrorDomain::usage ? 2 : 1;
}

// The 2 here is the error's own code, visible in the JSON; the exit status 2 comes from the usage
// domain in reportError.
orvane::Error usage(const std::string& description) {
    return orvane::Error(orvane::ErrorDomain::usage, 2, description);
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

// "orvane station" alone: the group's commands instead of "Unknown command".
int answerGroup(const std::vector<std::string>& words, const std::vector<Command>& group, bool jsonErrors) {
    // A help word anywhere in the arguments makes this a request for help with status 0; without
    // one, the missing subcommand is a usage error.
    if (std::any_of(words.begin(), words.end(), isHelpWord)) {
        printGroupHelp(group);
        return 0;
    }
    std::string names;
    for (const Command& c : group) names += (names.empty() ? "" : ", ") + c.name;
    return reportError(usage(words[0] + " needs one of: " + names + " (see orvane help " + words[0] + ")"), jsonErrors);
}

// orvane help [COMMAND…]
int answerHelp(const std::vector<std::string>& topic, bool jsonErrors) {
    if (topic.empty()) {
        printHelp();
        return 0;
    }
    std::size_t consumed = 0;
    const Command* command = findCommand(topic, consumed);
    // findCommand accepts a mere prefix, so the whole topic must have been consumed: if "a b" is a
    // command, "help a b x" consumes 2 of 3 words and is refused instead of showing help for "a
    // b".
    if (command != nullptr && consumed == topic.size()) {
        printCommandHelp(*command);
        return 0;
    }
    const std::vector<Command> group = commandsUnder(topic[0]);
    // Only a single word can name a group; with more words the rest would be silently ignored.
    if (topic.size() == 1 && !group.empty()) {
        printGroupHelp(group);
        return 0;
    }
    std::string asked;
    for (const std::string& word : topic) asked += (asked.empty() ? "" : " ") + word;
    return reportError(usage("No help for " + asked + ": not a command (see orvane --help)"), jsonErrors);
}

// Runs the command and turns exceptions derived from std::exception, as well as orvane::Error,
// into a reported error. The option check is inside the try so that its refusal is reported in the
// same way. The memory handlers must stay ahead of std::exception, since the first matching
// handler wins and it would take both.
int runCommand(const Command& command, const std::vector<std::string>& rest, bool jsonErrors) {
    try {
        orvane::cli::rejectUndeclaredOptions(command, rest);
        return command.run(rest);
    } catch (const orvane::Error& e) {
        return reportError(e, jsonErrors);
    } catch (const std::bad_alloc&) {
        return reportError(orvane::Error("Orvane", ENOMEM, "Not enough memory for this command (an allocation failed)."),
                           jsonErrors);
    } catch (const std::length_error&) {
        return reportError(orvane::Error("Orvane", ENOMEM, "A size given to this command is too large to hold in memory."),
                           jsonErrors);
    } catch (const std::exception& e) {
        return reportError(orvane::Error("Orvane", 1, e.what()), jsonErrors);
    }
}

// Runs before every library's constructor, so threads a library starts before `main` (the
// BLAS pool) inherit the blocked stop signals; `main` gives its own thread the defaults back
// until a command that stops cleanly takes them (see StopSignals).
void blockStopSignalsFirst(int, char**, char**) { orvane::StopSignals::block(); }
// Nothing refers to this pointer, so the used attribute keeps it from being discarded. The loader
// runs .preinit_array entries only from the executable itself, so this cannot move into a shared
// library.
[[gnu::used, gnu::section(".preinit_array")]] void (*const blockStopSignalsFirstEntry)(int, char**, char**) =
    &blockStopSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
    orvane::StopSignals::unblock();
    std::vector<std::string> words(argv + 1, argv + argc);
    if (orvane::cli::belongsToTrayProgram(words)) {
        // An empty result means the tray program did not take the call, and the same arguments are
        // then treated as a command line.
        if (std::optional<int> status = orvane::cli::runTrayProgram(argc, argv)) return *status;
    }
    // --json anywhere asks for JSON errors even on a terminal.
    const bool jsonErrors = std::erase(words, std::string("--json")) > 0 || isatty(STDOUT_FILENO) == 0;
    // The --json words are gone by now, so "orvane --json" counts as empty here. The erase must
    // stay on the left of the || above: behind the terminal test it would be skipped for piped
    // output, and the word would reach the command.
    if (words.empty() || isHelpWord(words[0])) {
        if (std::optional<int> status = orvane::cli::runElsewhere(argc, argv)) return *status;
        printHelp();
        return 0;
    }
    if (words[0] == "help") {
        // A returned status ends the process with it; otherwise the help is answered here. The
        // original argc and argv are passed on, with --json still among them.
        if (std::optional<int> status = orvane::cli::runElsewhere(argc, argv)) return *status;
        return answerHelp({words.begin() + 1, words.end()}, jsonErrors);
    }
    if (words[0] == "--version" || words[0] == "-V") {
        const auto& info = orvane::BundleInfo::main();
        std::cout << "Orvane " << info.shortVersion() << " (build " << info.buildNumber() << ")\n";
        return 0;
    }
    // Reached after the known options have been handled, so a leading dash here is a mistake;
    // commands do not start with one.
    if (words[0].rfind("-", 0) == 0) {
        return reportError(usage("Unknown option " + words[0] + " (see orvane --help)"), jsonErrors);
    }
    std::size_t consumed = 0;
    const Command* command = findCommand(words, consumed);
    if (command == nullptr) {
        // Tried before the group answer and the unknown-command error, since a command this
        // program does not list may still be answered there.
        if (std::optional<int> status = orvane::cli::runElsewhere(argc, argv)) return *status;
        const std::vector<Command> group = commandsUnder(words[0]);
        if (!group.empty()) return answerGroup(words, group, jsonErrors);
        return reportError(usage("Unknown command: " + words[0] + " (see orvane --help)"), jsonErrors);
    }
    // The command's name is cut off: for the command "a b", the words "a b --x 1" leave "--x" and
    // "1".
    std::vector<std::string> rest(words.begin() + static_cast<long>(consumed), words.end());
    // A help word anywhere after the name wins over running the command, and the other arguments
    // are not checked.
    if (std::any_of(rest.begin(), rest.end(), isHelpWord)) {
        printCommandHelp(*command);
        return 0;
    }
    return runCommand(*command, rest, jsonErrors);
}
