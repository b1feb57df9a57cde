/*
 * Holds the list of subcommands, which the ORVANE_COMMAND initialisers fill before main, and
 * prints command results as JSON.
 */
#include "Cli/CommandRegistry.h"

#include <iostream>

#include "Shell/Json.h"

namespace orvane::cli {

namespace {
std::vector<Command>& registry() {
    // Created on first use, because the order in which initialisers of different source files run
    // is not fixed.
    static std::vector<Command> all;
    return all;
}
}  // namespace

void registerCommand(Command command) { registry().push_back(std::move(command)); }

const std::vector<Command>& commands() { return registry(); }

void printJson(const nlohmann::json& value) { std::cout << json::dump(value) << '\n' << std::flush; }

}  // namespace orvane::cli
