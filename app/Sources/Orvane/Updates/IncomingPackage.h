#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// An update package on its way in: written under a hidden name in the download folder,
// read back mapped (not copied) for verification, and renamed to its own name only when
// kept. Destroyed without `keep`, it removes what it wrote. Used on one thread.
class IncomingPackage {
public:
    // Throws orvane::Error (SoftwareUpdate, writeFailed) when the folder or file cannot be made.
    IncomingPackage(const std::filesystem::path& folder, const std::string& name);
    ~IncomingPackage();
    IncomingPackage(const IncomingPackage&) = delete;
    IncomingPackage& operator=(const IncomingPackage&) = delete;

    // False when writing failed (errno tells why).
    bool append(const char* data, std::size_t size);
    std::int64_t size() const { return size_; }

    // `check` over every byte written so far; its answer, or false when the file cannot be read.
    bool contentsPass(const std::function<bool(std::string_view bytes)>& check) const;

    // Moves the file to its own name and returns that path. Throws writeFailed.
    std::filesystem::path keep();

private:
    std::filesystem::path target_;
    std::filesystem::path partial_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool kept_ = false;
};

}  // namespace orvane
