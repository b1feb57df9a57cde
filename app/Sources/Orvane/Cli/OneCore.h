#pragma once

namespace orvane::cli {

// Binds the calling process to the first CPU it may use (taskset chooses which), so that
// the two sides of a side-by-side benchmark run on the same core. Returns that CPU, or -1.
int pinToOneCore();

// CPU time of the calling thread, in milliseconds: what a step costs whatever else runs.
double threadCpuMs();

}  // namespace orvane::cli
