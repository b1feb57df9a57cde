#pragma once

#include <string>
#include <vector>

#include "Cli/CommandRegistry.h"

namespace orvane::cli {

// What a command's usage line declares, read from the line itself so that the help text,
// the option check, the completions and the manual page cannot drift apart.
struct OptionSyntax {
    std::string name;                  // "--model"
    std::string value;                 // "small|base", "FILE"; empty for a flag
    std::vector<std::string> choices;  // "small|base" → {small, base}
};

std::vector<OptionSyntax> optionsOf(const Command& command);
// The fixed words the first argument can be ("ctl status | stations | …" → status, stations, …).
std::vector<std::string> subwordsOf(const Command& command);

// Fails with a usage error on the first option the usage line does not declare, before the
// command reads anything, so a typo is never taken for a value or a missing file.
void rejectUndeclaredOptions(const Command& command, const std::vector<std::string>& words);

// The commands sorted by name.
std::vector<Command> sortedCommands();

}  // namespace orvane::cli
