/*
 * Turns the free text of a command's usage line into data: which options exist, which of them take
 * a value, and which fixed words may come first. usageTokens drops the brackets before anything
 * else looks at the line, so only spaces, a lone | and a leading -- carry meaning.
 * rejectUndeclaredOptions checks the typed words against the result of optionsOf, so the wording
 * of a usage line decides what the check accepts. Nothing is cached: each call parses the line
 * again.
 */
#include "Cli/CommandSyntax.h"

#include <algorithm>
#include <sstream>

#include "Cli/Arguments.h"

namespace orvane::cli {

namespace {

// The usage line's words without the brackets and parentheses that group them.
std::vector<std::string> usageTokens(const std::string& usage) {
    std::string plain = usage;
    std::replace_if(plain.begin(), plain.end(), [](char c) { return c == '[' || c == ']' || c == '(' || c == ')'; }, ' ');
    std::istringstream in(plain);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

bool isOption(const std::string& token) { return token.size() > 2 && token.rfind("--", 0) == 0; }

// Capitals are refused, which is what separates fixed words such as "auto" from placeholders such
// as FILE or ID.
bool isPlainWord(const std::string& token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    }) && token.front() != '-';
}

// "small|base" → {small, base}; empty unless every alternative is a plain word.
std::vector<std::string> alternatives(const std::string& token) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = token.find('|', start);
        std::string word = token.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // One unfit alternative empties the whole list: "TIME|off" gives nothing because of TIME.
        if (!isPlainWord(word)) return {};
        words.push_back(word);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return words.size() > 1 ? words : std::vector<std::string>{};
}

}  // namespace

std::vector<OptionSyntax> optionsOf(const Command& command) {
    const std::vector<std::string> tokens = usageTokens(command.usage);
    std::vector<OptionSyntax> options;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!isOption(tokens[i])) continue;
        OptionSyntax option{tokens[i], {}, {}};
        // With the brackets gone, any word after an option that is neither a bar nor another
        // option counts as its value, so a usage line must name positional words before a flag.
        if (i + 1 < tokens.size() && tokens[i + 1] != "|" && !isOption(tokens[i + 1])) {
            option.value = tokens[++i];
            option.choices = alternatives(option.value);
        }
        // When a usage line repeats an option in several alternatives, the first mention decides
        // its value and choices.
        const bool known = std::any_of(options.begin(), options.end(), [&](const OptionSyntax& o) { return o.name == option.name; });
        if (!known) options.push_back(std::move(option));
    }
    return options;
}

std::vector<std::string> subwordsOf(const Command& command) {
    const std::vector<std::string> tokens = usageTokens(command.usage);
    if (tokens.empty()) return {};
    std::vector<std::string> words = alternatives(tokens[0]);
    if (!words.empty()) return words;
    // "status | stations | station ID | …": the plain word that starts each alternative.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // In "status | station ID", ID is passed over because no bar stands before it.
        if ((i == 0 || tokens[i - 1] == "|") && isPlainWord(tokens[i])) words.push_back(tokens[i]);
    }
    return words.size() > 1 ? words : std::vector<std::string>{};
}

void rejectUndeclaredOptions(const Command& command, const std::vector<std::string>& words) {
    const std::vector<OptionSyntax> options = optionsOf(command);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!isOption(word)) continue;
        const std::size_t eq = word.find('=');
        // "--at=08:30" is looked up as "--at"; without an equals sign eq is npos and the whole
        // word is the name.
        const std::string name = word.substr(0, eq);
        auto it = std::find_if(options.begin(), options.end(), [&](const OptionSyntax& o) { return o.name == name; });
        if (it == options.end()) {
            usageError("Unknown option " + name + " for " + command.name + " (see orvane help " + command.name + ")");
        }
        if (!it->value.empty() && eq == std::string::npos) ++i;  // its value may itself start with "--"
    }
}

std::vector<Command> sortedCommands() {
    std::vector<Command> sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    return sorted;
}

}  // namespace orvane::cli
