// The command-line and tray programs run every command they know themselves.
#include "Cli/Programs.h"

namespace orvane::cli {

std::optional<int> runElsewhere(int, char**) { return std::nullopt; }

}  // namespace orvane::cli
