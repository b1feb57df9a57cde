/*
 * Decides from the words alone whether the tray program handles a command line.
 */
#include "Cli/Programs.h"

#include <algorithm>

namespace orvane::cli {

bool isTrayOption(const std::string& word) {
    return word == "--skip-whats-new" || word == "--headless" || word == "--screenshot" || word == "--hidden";
}

bool belongsToTrayProgram(const std::vector<std::string>& words) {
    // all_of is true for an empty list, which covers plain `orvane`.
    if (std::all_of(words.begin(), words.end(), isTrayOption)) return true;
    std::vector<std::string> rest;
    for (const std::string& w : words) {
        // Dropped wherever it stands, so `--json bench ui` matches too.
        if (w != "--json") rest.push_back(w);
    }
    return rest.size() >= 2 && rest[0] == "bench" && rest[1] == "ui";
}

}  // namespace orvane::cli
