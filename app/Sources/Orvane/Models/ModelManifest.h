#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane {

// What a model hub publishes beside a model's files so a download can be checked before it
// gets its final name: each file's size and SHA-256.
//   {"files":{"mrt2_small.mlxfn":{"size":148865570,"sha256":"<64 hex digits>"},…}}
class ModelManifest {
public:
    struct Entry {
        std::int64_t size = 0;
        std::string sha256;  // lower-case hex
    };

    static constexpr const char* fileName = "manifest.json";
    // Far beyond any real manifest; a longer answer is not one.
    static constexpr std::int64_t maxBytes = 64 * 1024;

    // Throws orvane::Error ("ModelDownloader", code `malformedManifest`) saying what is wrong.
    static ModelManifest parse(const std::string& text);
    // Sizes and checksums of existing files, named by their file names. Throws orvane::Error.
    static ModelManifest describe(const std::map<std::string, std::filesystem::path>& files);

    std::string toJson() const;
    const Entry* find(const std::string& name) const;
    void add(const std::string& name, Entry entry) { entries_[name] = std::move(entry); }

    // The SHA-256 of a regular file, lower-case hex. Throws orvane::Error ("FileSystem").
    static std::string sha256Of(const std::filesystem::path& file);

private:
    std::map<std::string, Entry> entries_;
};

}  // namespace orvane
