#pragma once

#include <string>
#include <vector>

namespace orvane::test {

// Whether `program` is an executable found on $PATH.
bool programOnPath(const std::string& program);

// Starts `argv` with `outputFd` of the child connected to a pipe, reads what the child
// writes there until `lines` newline-terminated lines arrived (or `timeoutSeconds` passed)
// and returns them. The child keeps running; `pid` is its process id (-1 on failure).
std::vector<std::string> spawnAndReadLines(const std::vector<std::string>& argv, int outputFd, int lines,
                                           double timeoutSeconds, int& pid);

// Terminates a child started by spawnAndReadLines and waits for it.
void terminateChild(int pid);

}  // namespace orvane::test
