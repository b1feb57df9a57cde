/*
 * Splits command-line words into positional arguments, options with values and flags, and turns
 * their text into checked numbers, seeds, times and key=value maps. The constructor only sorts the
 * words; the lookups record each name they are asked for in asked_, and rejectUnknown() compares
 * what was given with that record. It therefore belongs after the command's last lookup, or an
 * option not yet asked for is refused as unknown. Bad input ends in usageError(), which throws, so
 * the code after such a check can rely on the value.
 */
#include "Cli/Arguments.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Shell/Error.h"

namespace orvane::cli {

void usageError(const std::string& description) { throw Error(ErrorDomain::usage, 2, description); }

Arguments::Arguments(std::vector<std::string> words, std::set<std::string> flagNames) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "--" and words with a single dash, such as "-3", are positional.
        if (w.rfind("--", 0) != 0 || w == "--") {
            positional_.push_back(w);
            continue;
        }
        auto eq = w.find('=');
        if (eq != std::string::npos) {
            options_[w.substr(0, eq)] = w.substr(eq + 1);
        } else if (flagNames.count(w)) {
            flags_.insert(w);
        } else if (i + 1 < words.size()) {
            // The next word is the value even if it starts with a dash, so "--x -3" stores "-3".
            // Moving i on keeps it from being sorted again, and a repeated option keeps its last
            // value.
            options_[w] = words[++i];
        } else {
            usageError("Option " + w + " needs a value");
        }
    }
}

std::optional<std::string> Arguments::option(const std::string& name) const {
    // Recorded even when the option is absent; the typed lookups get this by going through
    // option().
    asked_.insert(name);
    auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    return it->second;
}

std::string Arguments::requireOption(const std::string& name) const {
    auto value = option(name);
    if (!value) usageError("Missing option " + name);
    return *value;
}

bool Arguments::flag(const std::string& name) const {
    asked_.insert(name);
    return flags_.count(name) > 0;
}

std::optional<double> Arguments::doubleOption(const std::string& name) const {
    auto value = option(name);
    // An absent option gives nullopt, while one that is present but malformed throws.
    if (!value) return std::nullopt;
    return parseDouble(*value, name);
}

std::optional<long long> Arguments::intOption(const std::string& name) const {
    auto value = option(name);
    if (!value) return std::nullopt;
    return parseInt(*value, name);
}

void Arguments::rejectUnknown() const {
    for (const auto& [name, value] : options_) {
        if (!asked_.count(name)) usageError("Unknown option " + name);
    }
    for (const std::string& name : flags_) {
        if (!asked_.count(name)) usageError("Unknown option " + name);
    }
}

// Numbers in a command are written the same way in every locale ("0.5", never "0,5"):
// from_chars reads them as the C locale does, whatever the environment says.
double parseDouble(const std::string& text, const std::string& what) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (begin != end && *begin == '+') ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // `stop != end` refuses trailing text such as "0.5s"; isfinite() is needed because from_chars
    // also reads "inf" and "nan".
    if (text.empty() || stop != end || error != std::errc() || !std::isfinite(value)) {
        usageError("Not a number for " + what + ": " + text);
    }
    return value;
}

long long parseInt(const std::string& text, const std::string& what) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
        usageError("Not a whole number for " + what + ": " + text);
    }
    return value;
}

std::uint64_t parseSeed(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // For an unsigned type from_chars takes no sign, so "-1" is refused instead of wrapping to a
    // huge seed.
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end) {
        usageError("--seed must be a whole number from 0 to 18446744073709551615, not " + text);
    }
    return value;
}

std::map<std::string, double> parseKeyValues(const std::string& text, const std::string& what) {
    std::map<std::string, double> result;
    std::size_t start = 0;
    // `<=` lets an empty last item be seen: "a=1," comes round with start at 4, the text's size,
    // and the empty item is refused. Empty text is refused the same way.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto eq = item.find('=');
        if (eq == std::string::npos || eq == 0) usageError("Expected key=value in " + what + ": " + item);
        // For a key given twice the last value stays.
        result[item.substr(0, eq)] = parseDouble(item.substr(eq + 1), what);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return result;
}

long long requireWithin(long long value, long long lo, long long hi, const std::string& what) {
    if (value < lo || value > hi) {
        usageError(what + " must be between " + std::to_string(lo) + " and " + std::to_string(hi) + ", not " +
                   std::to_string(value));
    }
    return value;
}

double requireWithin(double value, double lo, double hi, const std::string& what) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. Both
    // bounds are allowed values.
    if (!(value >= lo && value <= hi)) {
        char text[160];
        std::snprintf(text, sizeof text, " must be between %g and %g, not %g", lo, hi, value);
        usageError(what + text);
    }
    return value;
}

std::map<std::string, double> parseKeyValuesWithin(const std::string& text, const std::string& what, double lo, double hi) {
    std::map<std::string, double> values = parseKeyValues(text, what);
    // The key goes into the message, so the user sees which item of the list is out of range.
    for (const auto& [key, value] : values) requireWithin(value, lo, hi, what + " " + key);
    return values;
}

void requireReplaceableOutput(const std::string& path, const std::string& what) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A path that does not exist yet passes, as does one whose status cannot be read. status()
    // follows symbolic links, so a link to a regular file passes, while a directory or a device is
    // refused.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        usageError(what + " must name a regular file: " + path);
    }
}

double parseClockMinutes(const std::string& text) {
    int h = 0, m = 0, s = 0;
    int used = -1;  // characters consumed; -1 unless the text is exactly HH:MM or HH:MM:SS
    // The character check comes first because %d would also take spaces and signs. Each %n records
    // how far the match got: "12:30" leaves used at 5 and "12:30:15" at 8, while "12:30:" stops at
    // 5 of 6 characters and is refused.
    if (text.find_first_not_of("0123456789:") != std::string::npos ||
        std::sscanf(text.c_str(), "%d:%d%n:%d%n", &h, &m, &used, &s, &used) < 2 ||
        used != static_cast<int>(text.size())) {
        used = -1;
    }
    if (used < 0 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        usageError("Expected a time of day HH:MM[:SS]: " + text);
    }
    // Minutes since midnight, with seconds as a fraction: 12:30:15 gives 720 + 30 + 0.25 = 750.25.
    return h * 60.0 + m + s / 60.0;
}

}  // namespace orvane::cli
