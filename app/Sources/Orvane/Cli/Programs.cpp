#include "Cli/Programs.h"

namespace orvane::cli {

bool belongsToTrayProgram(const std::vector<std::string>& words) {
    std::vector<std::string> rest;
    for (const std::string& w : words) {
        if (w != "--json") rest.push_back(w);
    }
    if (words.empty()) return true;
    return rest.size() >= 2 && rest[0] == "bench" && rest[1] == "ui";
}

}  // namespace orvane::cli
