#pragma once

#include <string>
#include <vector>

namespace orvane::test {

// Where a child's standard output or standard error goes: a pipe, as for a program reading
// it, or a pseudo-terminal of its own, as for a person.
enum class Stream { pipe, terminal };

struct Streams {
    int status = -1;
    std::string out;  // "\r\n" of a terminal read as "\n"
    std::string err;
};

// Runs the built `orvane` with `args` and `env` ("NAME=value") added, standard output and
// standard error each on its own pipe or terminal, and collects both until it has closed them.
Streams runOrvane(const std::vector<std::string>& args, Stream out, Stream err, const std::vector<std::string>& env = {});
// The same for any program (looked up on $PATH).
Streams runProgram(std::vector<std::string> argv, Stream out, Stream err, const std::vector<std::string>& env = {});

}  // namespace orvane::test
