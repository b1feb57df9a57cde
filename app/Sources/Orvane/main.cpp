#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "App/TrayApplication.h"
#include "Cli/CommandRegistry.h"
#include "Shell/BundleInfo.h"
#include "Shell/Error.h"

namespace {

using orvane::cli::Command;

void printHelp() {
    std::vector<Command> sorted = orvane::cli::commands();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    std::cout << "Orvane " << orvane::BundleInfo::main().shortVersion()
              << ": generative ambient radio for the desktop.\n\n"
                 "Usage: orvane                    the tray application\n"
                 "       orvane COMMAND [ARGS…]   (JSON on standard output)\n\nCommands:\n";
    for (const Command& c : sorted) {
        std::cout << "  " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n      " << c.summary << '\n';
    }
    std::cout << "\n  --help       this text\n  --version    version and build number\n";
}

// The command whose (possibly multi-word) name is the longest prefix of the arguments.
const Command* findCommand(const std::vector<std::string>& words, std::size_t& consumed) {
    const Command* best = nullptr;
    for (const Command& c : orvane::cli::commands()) {
        std::istringstream parts(c.name);
        std::string part;
        std::size_t n = 0;
        bool match = true;
        while (parts >> part) {
            if (n >= words.size() || words[n] != part) {
                match = false;
                break;
            }
            ++n;
        }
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
    for (const Command& c : orvane::cli::commands()) {
        if (c.name.rfind(word + " ", 0) == 0) group.push_back(c);
    }
    std::sort(group.begin(), group.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    return group;
}

void printCommandHelp(const Command& c) {
    std::cout << "Usage: orvane " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n\n"
              << c.summary << "\n\nOn failure it exits with status 1; the error is one line on standard error "
                 "when standard output is a terminal, else JSON on standard output (always JSON with --json).\n";
}

// Errors read as one plain line for a person at a terminal and as JSON for a program.
int reportError(const orvane::Error& e, bool json) {
    if (json) {
        orvane::cli::printJson(
            {{"error", {{"domain", e.domain()}, {"code", e.code()}, {"description", e.description()}}}});
    } else {
        std::cerr << "orvane: " << e.description() << '\n';
    }
    return 1;
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

// "orvane station" alone, or with --help: the group's commands instead of "Unknown command".
int answerGroup(const std::vector<std::string>& words, const std::vector<Command>& group, bool jsonErrors) {
    if (std::any_of(words.begin(), words.end(), isHelpWord)) {
        for (const Command& c : group) {
            std::cout << "orvane " << c.name << (c.usage.empty() ? "" : " " + c.usage) << "\n    " << c.summary << '\n';
        }
        return 0;
    }
    std::string names;
    for (const Command& c : group) names += (names.empty() ? "" : ", ") + c.name;
    return reportError(orvane::Error(orvane::ErrorDomain::usage, 2,
                                     words[0] + " needs one of: " + names + " (see orvane " + words[0] + " --help)"),
                       jsonErrors);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return orvane::ui::runTrayApplication(argc, argv);
    // --json anywhere asks for JSON errors even on a terminal.
    const bool jsonErrors = std::erase(words, std::string("--json")) > 0 || isatty(STDOUT_FILENO) == 0;
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        printHelp();
        return 0;
    }
    if (words[0] == "--version") {
        const auto& info = orvane::BundleInfo::main();
        std::cout << "Orvane " << info.shortVersion() << " (build " << info.buildNumber() << ")\n";
        return 0;
    }
    std::size_t consumed = 0;
    const Command* command = findCommand(words, consumed);
    if (command == nullptr) {
        const std::vector<Command> group = commandsUnder(words[0]);
        if (!group.empty()) return answerGroup(words, group, jsonErrors);
        return reportError(orvane::Error(orvane::ErrorDomain::usage, 2,
                                         "Unknown command: " + words[0] + " (see orvane --help)"),
                           jsonErrors);
    }
    std::vector<std::string> rest(words.begin() + static_cast<long>(consumed), words.end());
    if (std::any_of(rest.begin(), rest.end(), isHelpWord)) {
        printCommandHelp(*command);
        return 0;
    }
    try {
        return command->run(rest);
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
