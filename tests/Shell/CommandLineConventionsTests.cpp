// The conventions of the command line, as a person at a terminal and a program reading the
// output each meet them: where results, errors and progress go, the exit status, unknown
// options, help and version.
#include <gtest/gtest.h>

#include <algorithm>

#include "Shell/Json.h"
#include "Support/StandardStreams.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using json::Json;
using test::runOrvane;
using test::Stream;
using test::Streams;

// What one stream must hold: nothing, a JSON error of a domain, or some text.
struct Expect {
    // The kinds differ in strictness. nothing allows not a single byte, jsonError wants exactly
    // one newline and an equal domain, and text is a substring search, so other output around it
    // passes.
    enum Kind { nothing, jsonError, text } kind;
    std::string value;  // the domain, or the text it contains
};
const Expect nothing{Expect::nothing, ""};
Expect jsonError(std::string domain) { return {Expect::jsonError, std::move(domain)}; }
Expect says(std::string text) { return {Expect::text, std::move(text)}; }

// The assertion inside returns from this function only, so after a failure the caller still checks
// the other stream and the remaining cases.
void check(const std::string& stream, const Expect& expect, const std::string& what) {
    SCOPED_TRACE(what + ": " + stream);
    switch (expect.kind) {
        case Expect::nothing:
            EXPECT_EQ(stream, "");
            break;
        case Expect::jsonError: {
            // One newline in all means the error is a single line of JSON, not an indented block,
            // and that nothing else was printed around it on lines of its own.
            EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 1);
            // With false as the third argument the parser does not throw on bad text but returns a
            // discarded value. contains() is false for that, so the assertion below reports it.
            // The key has to be checked first, since indexing a const value by a missing key is
            // undefined.
            const Json parsed = Json::parse(stream, nullptr, false);
            ASSERT_TRUE(parsed.contains("error"));
            EXPECT_EQ(parsed["error"]["domain"], expect.value);
            break;
        }
        case Expect::text:
            EXPECT_NE(stream.find(expect.value), std::string::npos);
            break;
    }
}

// One run of the command. out and err say what each stream is connected to, a pipe or a terminal;
// the two Expect fields say what must then arrive on it.
struct Case {
    std::vector<std::string> args;
    Stream out;
    Stream err;
    int status;
    Expect stdoutHolds;
    Expect stderrHolds;
};

TEST(CommandLineConventions, OutputErrorsAndExitStatus) {
    const Stream pipe = Stream::pipe, tty = Stream::terminal;
    const std::string missing = "/nonexistent/stations";
    // Compared byte for byte, curly quotes included. The path is spliced in from missing so that
    // the argument and the expected message cannot drift apart.
    const std::string oneLine = "orvane: The stations folder “" + missing + "” does not exist";
    // Standard output decides the form of an error. On a pipe it receives the JSON, and the plain
    // line is added on standard error only if that is a terminal. On a terminal it stays empty and
    // the plain line goes to standard error, whatever that is connected to. --json brings the JSON
    // back on a terminal, and the row for it expects nothing on standard error.
    const Case cases[] = {
        // A program reads the JSON error; a person at the terminal of standard error also sees it.
        {{"stations", missing}, pipe, tty, 1, jsonError("FileSystem"), says(oneLine)},
        {{"stations", missing}, pipe, pipe, 1, jsonError("FileSystem"), nothing},
        {{"stations", missing}, tty, pipe, 1, nothing, says(oneLine)},
        {{"stations", missing}, tty, tty, 1, nothing, says(oneLine)},
        {{"stations", missing, "--json"}, tty, pipe, 1, jsonError("FileSystem"), nothing},
        // Usage errors exit 2; an unknown option is called that before anything else is read.
        {{"daemon", "--bogus"}, pipe, tty, 2, jsonError("Usage"), says("orvane: Unknown option --bogus for daemon")},
        {{"play", "--bogus", "x"}, pipe, pipe, 2, jsonError("Usage"), nothing},
        {{"play", "--bogus", "x"}, tty, pipe, 2, nothing, says("Unknown option --bogus for play")},
        {{"render", "--station", "jazz", "--bogus", "--seconds", "1"}, tty, pipe, 2, nothing,
         says("Unknown option --bogus for render")},
        {{"station", "eval", "--vector=focus=1", "--bogus=1", "x.json"}, tty, pipe, 2, nothing,
         says("Unknown option --bogus for station eval")},
        {{"--bogus"}, tty, pipe, 2, nothing, says("Unknown option --bogus")},
        {{"no-such-command"}, pipe, pipe, 2, jsonError("Usage"), nothing},
        {{"station"}, pipe, pipe, 2, jsonError("Usage"), nothing},
        {{"download"}, pipe, pipe, 2, jsonError("Usage"), nothing},
        {{"station", "eval", "x.json", "--at", "25:00"}, pipe, pipe, 2, jsonError("Usage"), nothing},
        // Help and version.
        {{"help", "station", "show"}, pipe, pipe, 0, says("Usage: orvane station show FILE\n"), nothing},
        {{"help", "render"}, tty, tty, 0, says("Usage: orvane render --station ID"), nothing},
        {{"station", "eval", "--help"}, pipe, pipe, 0, says("Usage: orvane station eval FILE"), nothing},
        {{"help", "station"}, pipe, pipe, 0, says("orvane station check FILE\n"), nothing},
        {{"help"}, pipe, pipe, 0, says("  station eval FILE"), nothing},
        {{"help", "nope"}, tty, pipe, 2, nothing, says("No help for nope")},
        {{"-V"}, pipe, pipe, 0, says("Orvane 0.1.2 (build 29)\n"), nothing},
        {{"--version"}, pipe, pipe, 0, says("Orvane 0.1.2 (build 29)\n"), nothing},
        // Results on standard output only.
        {{"timeofday", "--at", "12:00"}, pipe, tty, 0, says("\"energy\":"), nothing},
    };
    for (const Case& c : cases) {
        // Labels the case with its arguments and stream kinds, since the same arguments appear in
        // several rows with different streams.
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        what += std::string(c.out == tty ? "[out: terminal" : "[out: pipe") + (c.err == tty ? ", err: terminal]" : ", err: pipe]");
        SCOPED_TRACE(what);
        const Streams result = runOrvane(c.args, c.out, c.err);
        // Not an assertion that stops the test: both streams are still checked after a wrong
        // status, and the remaining cases still run.
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        check(result.out, c.stdoutHolds, "standard output");
        check(result.err, c.stderrHolds, "standard error");
    }
}

TEST(CommandLineConventions, PathsNameTheConfigurationAndCacheFolders) {
    test::TempDir dir;
    // Both variables point into the temporary folder, so the expected paths can be written out in
    // full and do not depend on the settings of the machine.
    const Streams result = runOrvane({"paths"}, Stream::pipe, Stream::pipe,
                                     {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                      "XDG_CACHE_HOME=" + (dir / "cache").string()});
    // This parse throws on bad text, so a failed run ends here with its standard error shown.
    ASSERT_EQ(result.status, 0) << result.err;
    const Json paths = Json::parse(result.out);
    EXPECT_EQ(paths["config_dir"], (dir / "config/Orvane").string());
    EXPECT_EQ(paths["preferences"], (dir / "config/Orvane/Orvane.conf").string());
    EXPECT_EQ(paths["cache_dir"], (dir / "cache/Orvane").string());
}

}  // namespace
}  // namespace orvane
