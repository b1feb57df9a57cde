// orvane completion bash|zsh: shell completion written from the command registry, so every
// command, option and choice the tool knows completes, and nothing it does not.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "Cli/CommandRegistry.h"
#include "Cli/CommandSyntax.h"

namespace orvane::cli {
namespace {

// What a value or a positional word completes to.
std::string completionKind(const std::string& placeholder, bool stationCommand) {
    // The bar is tested first, so a mixed value such as "TIME|off" is of kind "words" even though
    // optionsOf finds no choices in it; the script then offers nothing for it.
    if (placeholder.find('|') != std::string::npos) return "words";
    if (placeholder == "DIR") return "dir";
    // The "FILE." test looks only at the start of the placeholder, so "FILE.wav" counts as a file
    // too.
    if (placeholder == "FILE" || placeholder.rfind("FILE.", 0) == 0 || placeholder == "P" || placeholder == "SF2" ||
        placeholder == "F16" || placeholder == "IN" || placeholder == "OUT") {
        return "file";
    }
    // ID alone does not say what it identifies; it is read as a station only when the same usage
    // line also declares --station.
    if (placeholder == "ID" && stationCommand) return "station";
    return "";
}

bool hasOption(const Command& command, const std::string& name) {
    const auto options = optionsOf(command);
    return std::any_of(options.begin(), options.end(), [&](const OptionSyntax& o) { return o.name == name; });
}

// The positional placeholders of a usage line: its words that are neither options, option
// values, alternatives bars nor fixed words.
std::string positionalKind(const Command& command) {
    // The split has to match usageTokens in CommandSyntax.cpp, which is local to that file: the
    // same four characters become spaces.
    std::string plain = command.usage;
    std::replace_if(plain.begin(), plain.end(), [](char c) { return c == '[' || c == ']' || c == '(' || c == ')'; }, ' ');
    std::istringstream in(plain);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    const bool stations = hasOption(command, "--station");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].rfind("--", 0) == 0) {
            // Steps over an option's value by the same rule as optionsOf. Without this, the FILE
            // in "--out FILE" would be taken for a positional word.
            if (i + 1 < tokens.size() && tokens[i + 1] != "|" && tokens[i + 1].rfind("--", 0) != 0) ++i;
            continue;
        }
        const std::string kind = completionKind(tokens[i], stations);
        // The first usable placeholder decides for all positional words. Kind "words" is passed
        // over here, since fixed words reach the scripts through subwordsOf.
        if (kind == "file" || kind == "dir" || kind == "station") return kind;
    }
    return "";
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> topWords() {
    // The set sorts the words and merges groups: "station check" and "station show" leave one
    // "station". "help" is put in by hand, so it is offered whether or not a command of that name
    // is registered.
    std::set<std::string> words{"help"};
    for (const Command& c : commands()) words.insert(c.name.substr(0, c.name.find(' ')));
    return {words.begin(), words.end()};
}

// Pasted as it stands into both scripts, inside double quotes for bash and bare for zsh, so it may
// hold only space-separated words without quotes or shell characters.
const char* const globalOptions = "--help --version --json -h -V --skip-whats-new --headless --screenshot";

// Commands longest name first, so "station show" wins over a shorter name it starts with.
std::vector<Command> longestFirst() {
    // Starting from the sorted list and sorting stably keeps names of equal length in alphabetical
    // order, so the script does not depend on the order in which the commands were registered.
    std::vector<Command> all = sortedCommands();
    std::stable_sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name.size() > b.name.size(); });
    return all;
}

// Each group word ("station") with the second words of its commands ("check show …"), for
// completing after a group word alone.
std::map<std::string, std::string> groupSecondWords() {
    std::map<std::string, std::set<std::string>> seconds;
    for (const Command& c : commands()) {
        const std::size_t space = c.name.find(' ');
        // "station show" files "show" under "station"; one-word commands add no entry.
        if (space != std::string::npos) seconds[c.name.substr(0, space)].insert(c.name.substr(space + 1));
    }
    std::map<std::string, std::string> joinedSeconds;
    for (const auto& [group, words] : seconds) joinedSeconds[group] = joined({words.begin(), words.end()});
    return joinedSeconds;
}

// The shared description of one command for both shells: its options, their values'
// kinds, its fixed first words and what its other words complete to.
struct CommandShape {
    std::string options;      // "--model --seconds"
    std::string valueCases;   // one "option) kind words" per option with a value
    std::string subwords;     // "status stations …"
    std::string positional;   // file, dir, station or empty
};

// Both writers take their data from here, so a change to what a command completes to reaches bash
// and zsh alike.
CommandShape shapeOf(const Command& command) {
    CommandShape shape;
    const bool stations = hasOption(command, "--station");
    for (const OptionSyntax& option : optionsOf(command)) {
        shape.options += (shape.options.empty() ? "" : " ") + option.name;
        // A flag gets no case, so the word after it completes like any other word.
        if (option.value.empty()) continue;
        const std::string kind = option.choices.empty() ? completionKind(option.value, stations) : "words";
        // Tabs separate the fields because the choices are themselves joined by spaces: --model
        // with "small|base" becomes "--model", tab, "words", tab, "small base". The writers cut at
        // the first two tabs.
        shape.valueCases += option.name + "\t" + kind + "\t" + joined(option.choices) + "\n";
    }
    shape.subwords = joined(subwordsOf(command));
    shape.positional = positionalKind(command);
    return shape;
}

// The script works in three steps: it finds the command from the words before the cursor, sets
// that command's options, subwords and positional kind, then chooses among them by the current
// word. A value after an option is dealt with in the second step and returns at once.
void writeBash(std::ostream& out) {
    out << "# bash completion for orvane, written by `orvane completion bash`\n"
           "_orvane_stations() {\n"
           "    orvane stations 2>/dev/null | grep -o '\"id\":\"[^\"]*\"' | cut -d'\"' -f4\n"
           "}\n\n"
           "_orvane_complete_kind() {  # KIND WORDS CURRENT\n"
           "    case \"$1\" in\n"
           "        words) COMPREPLY=($(compgen -W \"$2\" -- \"$3\")) ;;\n"
           "        file) COMPREPLY=($(compgen -f -- \"$3\")); compopt -o filenames 2>/dev/null ;;\n"
           "        dir) COMPREPLY=($(compgen -d -- \"$3\")); compopt -o filenames 2>/dev/null ;;\n"
           "        station) COMPREPLY=($(compgen -W \"$(_orvane_stations)\" -- \"$3\")) ;;\n"
           "        *) COMPREPLY=() ;;\n"
           "    esac\n"
           "}\n\n"
           "_orvane() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local typed=\" ${COMP_WORDS[*]:1:COMP_CWORD-1} \" command= after=0\n"
           "    COMPREPLY=()\n"
           "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
           "        if [[ $cur == -* ]]; then _orvane_complete_kind words \""
        << globalOptions << "\" \"$cur\"\n"
           "        else _orvane_complete_kind words \"" << joined(topWords()) << "\" \"$cur\"; fi\n"
           "        return\n"
           "    fi\n"
           "    case \"$typed\" in\n";
    // A shell case takes the first pattern that matches, hence the longest names first. The space
    // after the name inside the quotes keeps "station" from matching "stations".
    for (const Command& c : longestFirst()) {
        // Counts the words of the name, two for "station show", so that the script knows at which
        // position the command's own arguments begin.
        const std::size_t words = static_cast<std::size_t>(std::count(c.name.begin(), c.name.end(), ' ')) + 1;
        out << "        \" " << c.name << " \"*) command=\"" << c.name << "\" after=" << words << " ;;\n";
    }
    out << "        \" help \") _orvane_complete_kind words \"" << joined(topWords()) << "\" \"$cur\"; return ;;\n";
    // These patterns have no trailing star and match only when the group word is all that was
    // typed. They follow the commands, so a group word that is also a command is handled as that
    // command.
    for (const auto& [group, seconds] : groupSecondWords()) {
        out << "        \" " << group << " \") _orvane_complete_kind words \"" << seconds << "\" \"$cur\"; return ;;\n";
    }
    // When no pattern matched, command is still empty and the script returns with the empty reply
    // it set at the start.
    out << "    esac\n"
           "    [[ -z $command ]] && return\n"
           "    local options= subwords= positional=\n"
           "    case \"$command\" in\n";
    for (const Command& c : sortedCommands()) {
        const CommandShape shape = shapeOf(c);
        out << "        \"" << c.name << "\")\n"
            << "            options=\"" << shape.options << "\" subwords=\"" << shape.subwords << "\" positional=\""
            << shape.positional << "\"\n";
        // The value case is written ahead of the test for a leading dash, so the word after an
        // option with a value is completed as that value even if it begins with a dash.
        if (!shape.valueCases.empty()) {
            out << "            case \"$prev\" in\n";
            std::istringstream cases(shape.valueCases);
            for (std::string line; std::getline(cases, line);) {
                // For a value of no known kind the two tabs are adjacent and the middle field is
                // empty. "none" then stands in for it, because a missing first argument would make
                // the word list the kind; it falls to the script's default branch and offers
                // nothing.
                const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
                out << "                " << line.substr(0, tab1) << ") _orvane_complete_kind "
                    << (line.substr(tab1 + 1, tab2 - tab1 - 1).empty() ? "none" : line.substr(tab1 + 1, tab2 - tab1 - 1))
                    << " \"" << line.substr(tab2 + 1) << "\" \"$cur\"; return ;;\n";
            }
            out << "            esac\n";
        }
        out << "            ;;\n";
    }
    // A leading dash asks for options; --help and --json are added for every command. Fixed words
    // are offered only directly after the command: for "completion" after is 1, so they appear at
    // word 2. Anywhere else the positional kind applies.
    out << "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        _orvane_complete_kind words \"$options --help --json\" \"$cur\"\n"
           "    elif [[ -n $subwords && $COMP_CWORD -eq $((after + 1)) ]]; then\n"
           "        _orvane_complete_kind words \"$subwords\" \"$cur\"\n"
           "    else\n"
           "        _orvane_complete_kind \"$positional\" \"\" \"$cur\"\n"
           "    fi\n"
           "}\n"
           "complete -F _orvane orvane\n";
}

// Single quotes for zsh: ' becomes '\''; a colon would end a _describe name.
std::string zshQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and opens them again: one command's help
        // becomes 'one command'\''s help'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// Follows the same steps as writeBash with two differences: zsh counts the program's name as word
// 1, so positions are one higher, and compadd filters by the typed prefix itself, so the current
// word is not handed on.
void writeZsh(std::ostream& out) {
    out << "#compdef orvane\n"
           "# zsh completion for orvane, written by `orvane completion zsh`\n\n"
           "_orvane_stations() {\n"
           "    local -a ids\n"
           "    ids=(${(f)\"$(orvane stations 2>/dev/null | grep -o '\"id\":\"[^\"]*\"' | cut -d'\"' -f4)\"})\n"
           "    compadd -- $ids\n"
           "}\n\n"
           "_orvane_kind() {  # KIND WORDS…\n"
           "    local kind=$1; shift\n"
           "    case $kind in\n"
           "        words) compadd -- \"$@\" ;;\n"
           "        file) _files ;;\n"
           "        dir) _files -/ ;;\n"
           "        station) _orvane_stations ;;\n"
           "    esac\n"
           "}\n\n"
           "_orvane() {\n"
           "    local -a commands\n"
           "    commands=(\n";
    for (const std::string& word : topWords()) {
        std::string summary;
        for (const Command& c : sortedCommands()) {
            // A word that is a command shows its own summary. A word that only opens longer names
            // gets a general text such as "station commands".
            if (c.name == word) summary = c.summary;
            else if (summary.empty() && c.name.rfind(word + " ", 0) == 0) summary = word + " commands";
        }
        if (word == "help") summary = "one command's help";
        // Keeps the first sentence, so a long summary stays on one line of the menu; a summary
        // without ". " is kept whole.
        std::string description = summary.substr(0, summary.find(". "));
        // Colons become spaces because _describe reads a colon as the divider between a word and
        // its description.
        std::replace(description.begin(), description.end(), ':', ' ');
        out << "        " << zshQuoted(word + ":" + description) << "\n";
    }
    out << "    )\n"
           "    if (( CURRENT == 2 )); then\n"
           "        if [[ $PREFIX == -* ]]; then compadd -- " << globalOptions << "\n"
           "        else _describe -t commands 'orvane command' commands; fi\n"
           "        return\n"
           "    fi\n"
           "    local typed=\" ${words[2,CURRENT-1]} \" command= after=0 prev=${words[CURRENT-1]}\n"
           "    case $typed in\n";
    // The order matters as in bash: the first matching pattern wins.
    for (const Command& c : longestFirst()) {
        const std::size_t words = static_cast<std::size_t>(std::count(c.name.begin(), c.name.end(), ' ')) + 1;
        out << "        (\" " << c.name << " \"*) command=" << zshQuoted(c.name) << " after=" << words << " ;;\n";
    }
    out << "        (\" help \") _describe -t commands 'orvane command' commands; return ;;\n";
    // The second words are written without quotes so that compadd receives each one as a separate
    // candidate.
    for (const auto& [group, seconds] : groupSecondWords()) {
        out << "        (\" " << group << " \") compadd -- " << seconds << "; return ;;\n";
    }
    out << "    esac\n"
           "    [[ -z $command ]] && return\n"
           "    local -a options subwords\n"
           "    local positional=\n"
           "    case $command in\n";
    // Options and subwords are written as zsh arrays, which the script splits at the spaces put in
    // by joined.
    for (const Command& c : sortedCommands()) {
        const CommandShape shape = shapeOf(c);
        out << "        (" << zshQuoted(c.name) << ")\n"
            << "            options=(" << shape.options << ") subwords=(" << shape.subwords << ") positional="
            << zshQuoted(shape.positional) << "\n";
        if (!shape.valueCases.empty()) {
            out << "            case $prev in\n";
            std::istringstream cases(shape.valueCases);
            for (std::string line; std::getline(cases, line);) {
                const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
                const std::string kind = line.substr(tab1 + 1, tab2 - tab1 - 1);
                // "none" matches no branch of _orvane_kind and keeps its shift from running
                // without an argument. The choices follow unquoted, so each arrives as its own
                // word.
                out << "                (" << line.substr(0, tab1) << ") _orvane_kind " << (kind.empty() ? "none" : kind)
                    << " " << line.substr(tab2 + 1) << "; return ;;\n";
            }
            out << "            esac\n";
        }
        out << "            ;;\n";
    }
    // The test adds 2 to after where bash adds 1, because of the higher word count: after
    // "completion" the shell name is word 3. The closing call runs the function on the first
    // completion, when zsh has just loaded the file.
    out << "    esac\n"
           "    if [[ $PREFIX == -* ]]; then\n"
           "        compadd -- $options --help --json\n"
           "    elif (( ${#subwords} && CURRENT == after + 2 )); then\n"
           "        compadd -- $subwords\n"
           "    else\n"
           "        _orvane_kind \"$positional\"\n"
           "    fi\n"
           "}\n\n"
           "_orvane \"$@\"\n";
}

// No option is asked for before rejectUnknown, so every option is refused. The shell name is
// checked before anything is written, so a wrong one leaves standard output empty.
int runCompletion(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (args.positional().size() != 1) usageError("completion needs the shell: bash or zsh");
    const std::string& shell = args.positional()[0];
    if (shell == "bash") writeBash(std::cout);
    else if (shell == "zsh") writeZsh(std::cout);
    else usageError("No completion for the shell “" + shell + "” (bash or zsh)");
    std::cout << std::flush;
    return 0;
}

}  // namespace
}  // namespace orvane::cli

// The usage text also feeds this command's own completion: subwordsOf splits "bash|zsh" into the
// two words offered after "orvane completion".
ORVANE_COMMAND(completion, {"completion", "bash|zsh",
                            "Print the shell completion script for bash or zsh (installed with Orvane).",
                            orvane::cli::runCompletion})
