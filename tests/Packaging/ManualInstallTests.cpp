// The manual page and the shell completions are part of the installed layout: after
// `cmake --install`, `man orvane` finds the page and the completions sit where bash-completion
// and zsh look for them.
#include <gtest/gtest.h>

#include "Support/StandardStreams.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Stream;

TEST(Install, ManualPageAndCompletionsAreInstalled) {
    test::TempDir prefix;
    const test::Streams install = test::runProgram(
        {ORVANE_CMAKE_COMMAND, "--install", test::binaryDir().string(), "--prefix", prefix.path().string()},
        Stream::pipe, Stream::pipe);
    ASSERT_EQ(install.status, 0) << install.err;
    for (const char* file : {"share/man/man1/orvane.1", "share/bash-completion/completions/orvane",
                             "share/zsh/vendor-completions/_orvane"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    EXPECT_NE(test::readFile(prefix / "share/bash-completion/completions/orvane").find("complete -F _orvane orvane"),
              std::string::npos);
    EXPECT_EQ(test::readFile(prefix / "share/zsh/vendor-completions/_orvane").rfind("#compdef orvane\n", 0), 0u);

    const test::Streams man = test::runProgram({"man", "-E", "ascii", "orvane"}, Stream::pipe, Stream::pipe,
                                               {"MANPATH=" + (prefix / "share/man").string(), "MANPAGER=cat",
                                                "MANWIDTH=200"});
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_NE(man.out.find("orvane - generative ambient radio for the desktop"), std::string::npos) << man.out;
}

}  // namespace
}  // namespace orvane
