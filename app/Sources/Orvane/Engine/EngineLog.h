#pragma once

#include <string>

namespace orvane {

// One "[Orvane] " diagnostic line on standard error, written in one piece. Not for
// real-time code.
void logLine(const std::string& text);

}  // namespace orvane
