#include "COrvaneMLX/Kernels/Composer/SoundFontMemoryLoader.h"

#include "COrvaneMLX/Runtime/MappedRead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace orvane::mlx::composer {

namespace {

// The published SoundFonts by name. The callbacks get only the name FluidSynth was given,
// so this is how they find the bytes; names are never reused within a process.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::span<const std::uint8_t>> fonts;
};
Registry& registry() {
    static Registry r;
    return r;
}

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t readFrom = SIZE_MAX, readTo = 0;  // the stretch of the bytes read since opening
};

// Gives the pages of `bytes` back to the system: FluidSynth holds its own copy of what it read,
// so a mapping's pages would only count twice. Page-out never discards contents (unlike
// MADV_DONTNEED), so this is safe whether the bytes are a file mapping or ordinary memory;
// whole pages inside the bytes only.
void pageOut(std::span<const std::uint8_t> bytes) {
#ifdef MADV_PAGEOUT
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT);
#else
    (void)bytes;
#endif
}

void* openFont(const char* filename) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.fonts.find(filename ? filename : "");
    if (it == r.fonts.end()) return nullptr;
    return new Reader{it->second, 0};
}

int readFont(void* buffer, fluid_long_long_t count, void* handle) {
    auto* reader = static_cast<Reader*>(handle);
    if (count < 0 || static_cast<std::size_t>(count) > reader->bytes.size() - reader->position) return FLUID_FAILED;
    // The bytes may lie in the model file's mapping: a file truncated under it fails the load.
    if (!copy_from_mapping(buffer, reader->bytes.data() + reader->position, static_cast<std::size_t>(count))) {
        return FLUID_FAILED;
    }
    reader->readFrom = std::min(reader->readFrom, reader->position);
    reader->position += static_cast<std::size_t>(count);
    reader->readTo = std::max(reader->readTo, reader->position);
    return FLUID_OK;
}

int seekFont(void* handle, fluid_long_long_t offset, int origin) {
    auto* reader = static_cast<Reader*>(handle);
    long long base = origin == SEEK_SET ? 0
                     : origin == SEEK_CUR ? static_cast<long long>(reader->position)
                     : origin == SEEK_END ? static_cast<long long>(reader->bytes.size())
                                          : -1;
    if (base < 0) return FLUID_FAILED;
    long long target = base + offset;
    if (target < 0 || target > static_cast<long long>(reader->bytes.size())) return FLUID_FAILED;
    reader->position = static_cast<std::size_t>(target);
    return FLUID_OK;
}

fluid_long_long_t tellFont(void* handle) { return static_cast<fluid_long_long_t>(static_cast<Reader*>(handle)->position); }

// FluidSynth closes the file after each load (the font's structure at first, then the samples
// of each preset as it is selected): what that load read is no longer needed in memory.
int closeFont(void* handle) {
    auto* reader = static_cast<Reader*>(handle);
    if (reader->readTo > reader->readFrom) {
        pageOut(reader->bytes.subspan(reader->readFrom, reader->readTo - reader->readFrom));
    }
    delete reader;
    return FLUID_OK;
}

}  // namespace

SoundFontMemoryLoader::SoundFontMemoryLoader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    static std::atomic<unsigned long long> counter{0};
    name_ = "orvane-memory-soundfont-" + std::to_string(++counter) + ".sf2";
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.fonts[name_] = bytes_;
}

SoundFontMemoryLoader::~SoundFontMemoryLoader() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.fonts.erase(name_);
}

fluid_sfloader_t* SoundFontMemoryLoader::makeLoader(fluid_settings_t* settings) const {
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (loader) fluid_sfloader_set_callbacks(loader, openFont, readFont, seekFont, tellFont, closeFont);
    return loader;
}

}  // namespace orvane::mlx::composer
