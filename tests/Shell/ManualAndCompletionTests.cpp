// The manual page and the shell completions against the commands the tool really has: every
// command of `orvane --help` has its entry with the same synopsis, the page renders without
// warnings, and the completions offer the commands, options and choices.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "Support/StandardStreams.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::runProgram;
using test::Stream;

// Newlines are not in the character class, so the line structure survives and the searches below
// can anchor on it: "a \t b\n" becomes "a b\n".
std::string collapsedSpaces(const std::string& text) { return std::regex_replace(text, std::regex("[ \t]+"), " "); }

// "  station eval FILE [--vector k=v,…] …" lines of the overview: each command with its usage.
std::vector<std::string> synopsesFromHelp() {
    const test::Streams help = test::runOrvane({"--help"}, Stream::pipe, Stream::pipe);
    std::vector<std::string> synopses;
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line);) {
        // A command line has exactly two spaces and then a lowercase letter, which leaves out
        // options, headings and deeper indents. The size test comes first because line[2] is read
        // after it.
        if (line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] >= 'a' && line[2] <= 'z') {
            std::string synopsis = "orvane " + line.substr(2);
            // The ellipsis takes three bytes in UTF-8, hence the length 3. It becomes three dots
            // because the page is rendered as ASCII, and the loop ends since the replacement
            // contains no ellipsis.
            for (std::size_t at; (at = synopsis.find("…")) != std::string::npos;) synopsis.replace(at, 3, "...");
            synopses.push_back(synopsis);
        }
    }
    return synopses;
}

TEST(Manual, RendersWithoutWarningsAndHasAnEntryForEveryCommand) {
    const fs::path page = test::sourceDir() / "docs/orvane.1";
    // The width of 4000 columns keeps long synopses from being wrapped, as a wrapped one would not
    // be found as a single line. With cat as the pager the page goes straight to the pipe.
    const test::Streams man = runProgram({"man", "--warnings", "-E", "ascii", "-l", page.string()}, Stream::pipe,
                                         Stream::pipe, {"MANWIDTH=4000", "MANPAGER=cat", "LC_ALL=C.UTF-8"});
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "") << "warnings while formatting the page";
    // Bold and underlined text can arrive as a character, a backspace and the character again, so
    // "N\bN" has to become "N". In this C++ string \b is the backspace character itself, not the
    // regex word boundary.
    const std::string text = collapsedSpaces(std::regex_replace(man.out, std::regex(".\b"), ""));
    const std::vector<std::string> synopses = synopsesFromHelp();
    // Without this floor, a change in the help's layout could leave the list empty and the loop
    // below would pass without checking a thing.
    ASSERT_GT(synopses.size(), 25u);
    for (const std::string& synopsis : synopses) {
        // After collapsing, the entry's indent is one space. The newlines at both ends demand the
        // whole line, so an entry with an option too many or too few fails.
        EXPECT_NE(text.find("\n " + synopsis + "\n"), std::string::npos) << "no entry with this synopsis: " << synopsis;
    }
    for (const char* section : {"SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES"}) {
        EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
}

// Completes `words` (the last one being typed) with the generated bash script.
std::string bashCompletes(const std::vector<std::string>& words) {
    std::string quoted;
    // The quotes keep an empty last word as '', which stands for a cursor after a space. A word
    // that itself held a single quote would end the quoting early.
    for (const std::string& w : words) quoted += " '" + w + "'";
    // COMP_CWORD counts from 0 with orvane at index 0, so it equals the number of words:
    // {"station", ""} gives 2, the index of the empty word. The script is sourced first because it
    // defines _orvane, which leaves its answers in COMPREPLY.
    const std::string script = "source '" + (test::binaryDir() / "completions/orvane").string() +
                               "'; COMP_WORDS=(orvane" + quoted + "); COMP_CWORD=" + std::to_string(words.size()) +
                               "; _orvane; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The build folder leads PATH, so an orvane looked up by name is the built one.
    return runProgram({"bash", "--norc", "-c", script}, Stream::pipe, Stream::pipe,
                      {"PATH=" + test::binaryDir().string() + ":" + std::getenv("PATH")})
        .out;
}

// The same with the zsh script, its completion builtins replaced by ones that print their words.
std::string zshCompletes(const std::vector<std::string>& words) {
    std::string quoted;
    for (const std::string& w : words) quoted += " '" + w + "'";
    const std::string script =
        "compadd() { local a; for a in \"$@\"; do [[ $a != -- && $a == $PREFIX* ]] && print -r -- $a; done }; "
        "_describe() { local d; for d in ${(P)4}; do [[ $d == $PREFIX* ]] && print -r -- ${d%%:*}; done }; "
        "_files() { print -r -- '<files>' }; "
        "words=(orvane" + quoted + "); CURRENT=" + std::to_string(words.size() + 1) + "; PREFIX='" + words.back() +
        "'; source '" + (test::binaryDir() / "completions/_orvane").string() + "'";
    return runProgram({"zsh", "-f", "-c", script}, Stream::pipe, Stream::pipe,
                      {"PATH=" + test::binaryDir().string() + ":" + std::getenv("PATH")})
        .out;
}

// offered need not be complete, as extra answers are allowed. notOffered names words from another
// level or command that must not leak in.
struct CompletionCase {
    std::vector<std::string> words;
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
};

// The last word of each case is the one being typed. Both shells run this table, so a new command
// or option is checked in both at once.
const std::vector<CompletionCase> completionCases = {
    {{""}, {"daemon", "station", "stations", "ctl", "help", "completion"}, {"show"}},
    {{"sta"}, {"station", "stations"}, {"daemon"}},
    {{"station", ""}, {"show", "check", "eval"}, {"stations"}},
    {{"render", "--"}, {"--station", "--seconds", "--out", "--model", "--no-harmony", "--json"}, {"--watch"}},
    {{"render", "--model", ""}, {"small", "base"}, {"--out"}},
    {{"daemon", "--station", "ja"}, {"jazz"}, {"ambient"}},
    {{"ctl", ""}, {"status", "next", "pause", "volume", "shift-key"}, {"auto"}},
    {{"completion", ""}, {"bash", "zsh"}, {}},
    {{"-"}, {"--help", "--version", "-V", "--skip-whats-new", "--headless", "--screenshot"}, {}},
};

void expectCompletions(const std::function<std::string(const std::vector<std::string>&)>& complete) {
    for (const CompletionCase& c : completionCases) {
        std::string typed;
        for (const std::string& w : c.words) typed += w + " ";
        SCOPED_TRACE("orvane " + typed);
        std::istringstream in(complete(c.words));
        std::set<std::string> offered;
        // Whole lines are compared, so "stations" cannot pass for "station", and a line with a
        // description attached would not count.
        for (std::string line; std::getline(in, line);) offered.insert(line);
        for (const std::string& word : c.offered) EXPECT_TRUE(offered.count(word)) << word;
        for (const std::string& word : c.notOffered) EXPECT_FALSE(offered.count(word)) << word;
    }
}

TEST(Completion, BashOffersTheCommandsOptionsAndChoices) { expectCompletions(bashCompletes); }

TEST(Completion, ZshOffersTheCommandsOptionsAndChoices) {
    // Runs a zsh that does nothing, so a missing shell fails with its own message and not as a row
    // of absent completions.
    ASSERT_TRUE(!(runProgram({"zsh", "-fc", "true"}, Stream::pipe, Stream::pipe).status != 0)) << "zsh is not installed (scripts/packages.txt lists it)";
    expectCompletions(zshCompletes);
    EXPECT_NE(zshCompletes({"station", "show", ""}).find("<files>"), std::string::npos);
}

}  // namespace
}  // namespace orvane
