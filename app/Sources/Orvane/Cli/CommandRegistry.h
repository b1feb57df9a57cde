#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/Arguments.h"

namespace orvane::cli {

// One subcommand of the `orvane` tool. `name` may hold several words ("station show");
// the longest name matching the command line wins.
struct Command {
    std::string name;
    std::string usage;    // the words after the name, e.g. "FILE [--at HH:MM[:SS]]"
    std::string summary;  // one line for --help
    std::function<int(const std::vector<std::string>& words)> run;
};

void registerCommand(Command command);
const std::vector<Command>& commands();

// Writes one JSON value and a newline to standard output.
void printJson(const nlohmann::json& value);

}  // namespace orvane::cli

// Registers a command from a file of the Cli folder at start-up.
#define ORVANE_COMMAND(tag, ...)                                                     \
    namespace {                                                                      \
    const bool tag##Registered = (::orvane::cli::registerCommand(__VA_ARGS__), true); \
    }
