#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane {

// The few preference operations the release-notes tracker needs. The application backs it
// with its QSettings store; tests and tools with `MemoryPreferenceStore`. Called on the
// thread that owns the underlying store.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // Whether any value is stored under `key`.
    virtual bool contains(const std::string& key) const = 0;
    // The value under `key` as an integer; nothing when absent or not a number.
    virtual std::optional<long long> integer(const std::string& key) const = 0;
    virtual void setInteger(const std::string& key, long long value) = 0;
};

// Values kept as text in memory, the way a preference file keeps them.
class MemoryPreferenceStore : public PreferenceStore {
public:
    bool contains(const std::string& key) const override;
    std::optional<long long> integer(const std::string& key) const override;
    void setInteger(const std::string& key, long long value) override;

    void setText(const std::string& key, std::string text) { values_[key] = std::move(text); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace orvane
