#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::cli {

// The words after a command's name: "--name value" / "--name=value" options, declared
// flags without a value, and positional words. Bad usage throws orvane::Error ("Usage").
class Arguments {
public:
    Arguments(std::vector<std::string> words, std::set<std::string> flagNames = {});

    std::optional<std::string> option(const std::string& name) const;
    std::string requireOption(const std::string& name) const;
    bool flag(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

    std::optional<double> doubleOption(const std::string& name) const;
    std::optional<long long> intOption(const std::string& name) const;

    // Fails on an option that no accessor asked for, so typos do not pass silently.
    void rejectUnknown() const;

private:
    std::map<std::string, std::string> options_;
    std::set<std::string> flags_;
    std::vector<std::string> positional_;
    mutable std::set<std::string> asked_;
};

double parseDouble(const std::string& text, const std::string& what);
long long parseInt(const std::string& text, const std::string& what);
// "a=0.5,b=1" → {a: 0.5, b: 1}.
std::map<std::string, double> parseKeyValues(const std::string& text, const std::string& what);
// Range checks: a value outside [lo, hi] is a usage error naming the range, so a huge number
// never overflows a duration or an allocation further on.
long long requireWithin(long long value, long long lo, long long hi, const std::string& what);
double requireWithin(double value, double lo, double hi, const std::string& what);
// parseKeyValues with every value within [lo, hi].
std::map<std::string, double> parseKeyValuesWithin(const std::string& text, const std::string& what, double lo, double hi);
// The meaningful ranges shared by several commands.
inline constexpr double maxWeight = 1000;           // anchor and bucket weights (not normalised)
inline constexpr long long maxPlaySeconds = 31'536'000;  // a year

// An output path must be new or a regular file: opening a FIFO or device for writing would
// wait for a reader (or write somewhere else entirely). Usage error otherwise.
void requireReplaceableOutput(const std::string& path, const std::string& what);

// A --seed value: a whole number from 0 to 2^64 − 1.
std::uint64_t parseSeed(const std::string& text);

// "HH:MM" or "HH:MM:SS" → minutes since midnight.
double parseClockMinutes(const std::string& text);

[[noreturn]] void usageError(const std::string& description);

}  // namespace orvane::cli
