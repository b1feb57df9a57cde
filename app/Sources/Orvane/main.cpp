#include <algorithm>
#include <iostream>
#include <sstream>

#include "Cli/CommandRegistry.h"
#include "Shell/BundleInfo.h"
#include "Shell/Error.h"
#include "UI/TrayApplication.h"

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

int reportError(const orvane::Error& e) {
    orvane::cli::printJson(
        {{"error", {{"domain", e.domain()}, {"code", e.code()}, {"description", e.description()}}}});
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return orvane::ui::runTrayApplication(argc, argv);
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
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
        return reportError(orvane::Error(orvane::ErrorDomain::usage, 2,
                                         "Unknown command: " + words[0] + " (see orvane --help)"));
    }
    try {
        return command->run(std::vector<std::string>(words.begin() + static_cast<long>(consumed), words.end()));
    } catch (const orvane::Error& e) {
        return reportError(e);
    } catch (const std::exception& e) {
        return reportError(orvane::Error("Orvane", 1, e.what()));
    }
}
