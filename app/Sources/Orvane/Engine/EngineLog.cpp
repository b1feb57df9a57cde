/*
 * Joins prefix, text and newline first, so that a single fwrite sends them together.
 */
#include "Engine/EngineLog.h"

#include <cstdio>

namespace orvane {

void logLine(const std::string& text) {
    std::string line = "[Orvane] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orvane
