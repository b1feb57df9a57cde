// `bench ui` in the command-line program's --help, like any command; main hands the command
// itself to the tray program before it gets here.
#include "Cli/CommandRegistry.h"
#include "Cli/Programs.h"

ORVANE_COMMAND(benchUiForward, {orvane::cli::benchUiName, orvane::cli::benchUiUsage, orvane::cli::benchUiSummary,
                                [](const std::vector<std::string>&) { return 1; }})
