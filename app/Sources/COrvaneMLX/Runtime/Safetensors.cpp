/*
 * Reads and writes safetensors files: an 8-byte header length, a JSON header, then the raw tensor
 * bytes. Both readers check the length and pass the header to readLayout, which parses it,
 * validates each entry against the data size and refuses overlaps, so tensors are built from
 * ranges already checked. parse_safetensors works on memory the caller holds, while
 * load_safetensors reads small tensors into their own storage and shares one mapping among the
 * large ones. Saving fixes a write order first, builds the header from it, and writes the data in
 * that same order to a temporary file that is renamed at the end.
 */
#include "COrvaneMLX/Runtime/Safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "COrvaneMLX/Runtime/MappedRead.h"
#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "OrvaneBase/RegularFile.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx {

// Lengths and tensor bytes are copied in and out without swapping, so a big-endian build would
// misread them; it fails to compile instead.
static_assert(std::endian::native == std::endian::little, "safetensors data is little-endian");

namespace {

using nlohmann::json;

constexpr std::size_t lengthFieldSize = 8;
constexpr const char* metadataKey = "__metadata__";

[[noreturn]] void malformed(const std::string& source, const std::string& what) {
    throw Error(errors::safetensors, 1, "Invalid safetensors file “" + source + "”: " + what);
}

// Raised from the parser callback; turned into a message about the header.
struct HeaderRejected {
    std::string reason;
};

// Parses the header, refusing duplicate keys in any object (the plain parser would keep the
// last one silently) and nesting deeper than the format has.
json parseHeader(const char* text, std::size_t length, const std::string& source) {
    // One set of names per open object, innermost last. “dtype” may therefore recur from one
    // tensor's entry to the next but not twice within one.
    std::vector<std::set<std::string>> openObjects;
    int depth = 0;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The root object is depth 1, a tensor entry 2 and its shape or data_offsets array
                // 3, so a fourth opening is refused as soon as the parser meets it.
                if (++depth > 3) throw HeaderRejected{"the header nests deeper than tensor entries"};
                if (event == json::parse_event_t::object_start) openObjects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                openObjects.pop_back();
                --depth;
                break;
            case json::parse_event_t::array_end: --depth; break;
            case json::parse_event_t::key:
                if (!openObjects.back().insert(parsed.get<std::string>()).second) {
                    throw HeaderRejected{"duplicate name “" + parsed.get<std::string>() + "” in the header"};
                }
                break;
            case json::parse_event_t::value: break;
        }
        return true;
    };
    try {
        return json::parse(text, text + length, callback);
    } catch (const HeaderRejected& rejected) {
        malformed(source, rejected.reason);
    } catch (const json::exception& e) {
        malformed(source, std::string("the header is not JSON (") + e.what() + ")");
    }
}

std::uint64_t readLength(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

Metadata readMetadata(const json& entry, const std::string& source) {
    if (!entry.is_object()) malformed(source, "“__metadata__” is not an object");
    Metadata metadata;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (!it->is_string()) malformed(source, "metadata entry “" + it.key() + "” is not text");
        metadata[it.key()] = it->get<std::string>();
    }
    return metadata;
}

// The parser stores a non-negative integer as unsigned and a negative one as signed, and turns an
// integer too big for 64 bits into a float. So 4 passes, while -1, 4.0 and 2^64 are refused.
std::uint64_t unsignedValue(const json& value, const std::string& name, const char* field, const std::string& source) {
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) {
        malformed(source, "tensor “" + name + "” has a " + field + " that is not a non-negative integer");
    }
    return value.get<std::uint64_t>();
}

struct TensorEntry {
    std::string name;
    Dtype dtype;
    Shape shape;
    std::uint64_t begin;
    std::uint64_t end;
};

TensorEntry readEntry(const std::string& name, const json& entry, std::uint64_t dataSize, const std::string& source) {
    if (!entry.is_object()) malformed(source, "tensor “" + name + "” is not an object");
    auto dtypeIt = entry.find("dtype");
    auto shapeIt = entry.find("shape");
    auto offsetsIt = entry.find("data_offsets");
    if (dtypeIt == entry.end() || !dtypeIt->is_string()) malformed(source, "tensor “" + name + "” has no dtype");
    if (shapeIt == entry.end() || !shapeIt->is_array()) malformed(source, "tensor “" + name + "” has no shape");
    if (offsetsIt == entry.end() || !offsetsIt->is_array() || offsetsIt->size() != 2) {
        malformed(source, "tensor “" + name + "” has no data_offsets pair");
    }
    TensorEntry t{name, Dtype::UInt8, {}, 0, 0};
    const std::string dtypeText = dtypeIt->get<std::string>();
    auto dtype = dtypeFromName(dtypeText);
    if (!dtype) malformed(source, "tensor “" + name + "” has the unknown dtype “" + dtypeText + "”");
    t.dtype = *dtype;
    for (const json& d : *shapeIt) {
        std::uint64_t dim = unsignedValue(d, name, "dimension", source);
        // Shape holds signed 64-bit values, so a larger dimension would turn negative in the cast.
        if (dim > static_cast<std::uint64_t>(INT64_MAX)) malformed(source, "tensor “" + name + "” has a dimension too large");
        t.shape.push_back(static_cast<std::int64_t>(dim));
    }
    t.begin = unsignedValue((*offsetsIt)[0], name, "data offset", source);
    t.end = unsignedValue((*offsetsIt)[1], name, "data offset", source);
    // Offsets count from the start of the data, not of the file, and the end is exclusive. Equal
    // offsets are allowed and describe an empty tensor.
    if (t.begin > t.end || t.end > dataSize) {
        malformed(source, "tensor “" + name + "” has data offsets [" + std::to_string(t.begin) + ", " +
                              std::to_string(t.end) + "] outside the data (" + std::to_string(dataSize) + " bytes)");
    }
    std::size_t count = 0;
    try {
        count = elementCount(t.shape);
    } catch (const std::invalid_argument&) {
        malformed(source, "tensor “" + name + "” has a shape too large");
    }
    // The range must match exactly: shape [2, 3] of a 4-byte type needs 24 bytes, so offsets [8,
    // 32] pass and [8, 36] do not.
    const std::uint64_t expected = static_cast<std::uint64_t>(count) * dtypeSize(t.dtype);
    if (expected != t.end - t.begin) {
        malformed(source, "tensor “" + name + "” of shape " + shapeText(t.shape) + " and dtype " + dtypeText + " needs " +
                              std::to_string(expected) + " bytes but its data offsets hold " +
                              std::to_string(t.end - t.begin));
    }
    return t;
}

void rejectOverlaps(std::vector<TensorEntry>& entries, const std::string& source) {
    // After sorting by start, comparing each non-empty tensor with the one before it is enough,
    // because accepted ends only grow. [0, 16] and [16, 32] pass; [0, 16] and [8, 24] do not. Gaps
    // are not refused. The order stays in the layout, so load_safetensors goes through the file
    // front to back.
    std::sort(entries.begin(), entries.end(), [](const TensorEntry& a, const TensorEntry& b) { return a.begin < b.begin; });
    const TensorEntry* previous = nullptr;
    for (const TensorEntry& t : entries) {
        if (t.begin == t.end) continue;  // an empty tensor occupies nothing
        if (previous != nullptr && t.begin < previous->end) {
            malformed(source, "tensors “" + previous->name + "” and “" + t.name + "” overlap in the data");
        }
        previous = &t;
    }
}

[[noreturn]] void tooShort(std::size_t size, const std::string& source) {
    malformed(source, "the file has " + std::to_string(size) + " bytes, fewer than the 8-byte header length");
}

std::uint64_t checkedHeaderLength(std::uint64_t headerLength, std::size_t size, const std::string& source) {
    // Written as a subtraction because adding 8 to a huge length could wrap. The callers have
    // already refused sizes under 8, so it cannot go below zero: a 100-byte file allows a header
    // of at most 92.
    if (headerLength > size - lengthFieldSize) {
        malformed(source, "the header length " + std::to_string(headerLength) + " is beyond the file (" +
                              std::to_string(size) + " bytes)");
    }
    return headerLength;
}

// What the header says: the metadata and where each tensor lies in the data.
struct Layout {
    Metadata metadata;
    std::vector<TensorEntry> entries;
};

Layout readLayout(const std::uint8_t* headerBytes, std::uint64_t headerLength, std::size_t fileSize,
                  const std::string& source) {
    const json header = parseHeader(reinterpret_cast<const char*>(headerBytes), headerLength, source);
    if (!header.is_object()) malformed(source, "the header is not a JSON object");
    const std::uint64_t dataSize = fileSize - lengthFieldSize - headerLength;
    Layout layout;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == metadataKey) {
            layout.metadata = readMetadata(*it, source);
        } else {
            layout.entries.push_back(readEntry(it.key(), *it, dataSize, source));
        }
    }
    rejectOverlaps(layout.entries, source);
    return layout;
}

// A tensor viewing the file, or (rarely) an aligned copy when the file puts it off its alignment.
Array tensorArray(const TensorEntry& t, const std::shared_ptr<const void>& storage, const std::uint8_t* data) {
    const std::uint8_t* at = data + t.begin;
    if (reinterpret_cast<std::uintptr_t>(at) % dtypeSize(t.dtype) != 0) return Array(at, t.shape, t.dtype);
    return Array::view(storage, at, t.shape, t.dtype);
}


// Tensors up to this size are copied out of a mapped file at load, so nothing reads the
// mapping afterwards except through copy_from_mapping; larger ones (a SoundFont) stay mapped.
constexpr std::uint64_t ownedTensorLimit = 16u << 20;

// Maps the whole file from its start. mmap refuses a length of zero, so an empty file gives a null
// pointer. The deleter remembers the size because munmap needs it, and the mapping outlives the
// descriptor, which callers may close.
std::shared_ptr<const void> mapFile(int fd, std::size_t size, const std::filesystem::path& path) {
    if (size == 0) return std::shared_ptr<const void>();
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) throw Error::fromErrno(errno, path.string());
    return std::shared_ptr<const void>(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
}

[[noreturn]] void changedWhileReading(const std::string& source) {
    throw Error(errors::safetensors, 3, "The file “" + source + "” changed or shrank while it was being read");
}

// `size` bytes at `offset` of an open file, all of them or an error.
void readExactly(int fd, void* to, std::size_t size, std::uint64_t offset, const std::string& source) {
    auto* p = static_cast<std::uint8_t*>(to);
    while (size > 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads can come
        // in any order. It may return less than asked, hence the loop; zero means the file now
        // ends before the size seen at open.
        ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error::fromErrno(errno, source);
        if (got == 0) changedWhileReading(source);
        p += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

// Takes errno as an argument, so the value is fixed before building the message can change it.
[[noreturn]] void writeFailed(int errnoValue, const std::filesystem::path& path) {
    throw Error(ErrorDomain::fileSystem, errnoValue,
                "The file “" + path.string() + "” couldn’t be written: " + std::strerror(errnoValue));
}

void writeAll(int fd, const void* data, std::size_t size, const std::filesystem::path& path) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // Each call is capped at 1 GiB, since macOS refuses a single write above INT_MAX bytes; a
        // short write continues from where it stopped.
        ssize_t written = ::write(fd, p, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            writeFailed(errno, path);
        }
        p += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Widest elements first, so that every tensor starts aligned to its element size.
std::vector<const TensorMap::value_type*> writeOrder(const TensorMap& tensors) {
    std::vector<const TensorMap::value_type*> order;
    for (const auto& entry : tensors) order.push_back(&entry);
    // Three Int16 values placed first would end at byte 6, where an Int32 tensor is misaligned;
    // with the Int32 first, the Int16 tensor starts on a multiple of 4. Equal widths keep the
    // map's order.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) {
        return dtypeSize(a->second.dtype()) > dtypeSize(b->second.dtype());
    });
    return order;
}

// Offsets are running totals over the given order, so the data must be written in exactly that
// order, without gaps. Metadata is left out when empty. A 61-byte header gets three spaces, which
// JSON ignores, putting the data at byte 8 + 64 = 72.
std::string headerText(const std::vector<const TensorMap::value_type*>& order, const Metadata& metadata) {
    json header = json::object();
    if (!metadata.empty()) header[metadataKey] = metadata;
    std::uint64_t offset = 0;
    for (const auto* entry : order) {
        const Array& a = entry->second;
        if (entry->first == metadataKey) {
            throw Error(errors::safetensors, 2, "A tensor cannot be named “__metadata__”");
        }
        header[entry->first] = {{"dtype", dtypeName(a.dtype())}, {"shape", a.shape()}, {"data_offsets", {offset, offset + a.nbytes()}}};
        offset += a.nbytes();
    }
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');  // keeps the data 8-byte aligned
    return text;
}

}  // namespace

SafetensorsFile parse_safetensors(std::shared_ptr<const void> storage, const std::uint8_t* bytes, std::size_t size,
                                  const std::string& source) {
    if (size < lengthFieldSize) tooShort(size, source);
    const std::uint64_t headerLength = checkedHeaderLength(readLength(bytes), size, source);
    Layout layout = readLayout(bytes + lengthFieldSize, headerLength, size, source);
    const std::uint8_t* data = bytes + lengthFieldSize + headerLength;
    SafetensorsFile file;
    file.metadata = std::move(layout.metadata);
    for (const TensorEntry& t : layout.entries) file.tensors.emplace(t.name, tensorArray(t, storage, data));
    return file;
}

MappedFile map_file(const std::filesystem::path& path) {
    static const std::uint8_t none = 0;
    MappedFile file;
    FileHandle fd = openRegularFile(path, &file.size);
    file.storage = mapFile(fd.get(), file.size, path);
    // An empty file still gets a non-null pointer, to a static byte that is not content, since
    // size is 0.
    file.bytes = file.storage ? static_cast<const std::uint8_t*>(file.storage.get()) : &none;
    return file;
}

SafetensorsFile load_safetensors(const std::filesystem::path& path) {
    const std::string source = path.string();
    std::size_t size = 0;
    // The size taken at open is the one all later checks use. The length and header are read into
    // memory rather than through a mapping, so a file that shrinks meanwhile gives an error
    // instead of a fault on a mapped page.
    FileHandle fd = openRegularFile(path, &size);
    if (size < lengthFieldSize) tooShort(size, source);
    std::uint8_t lengthField[lengthFieldSize];
    readExactly(fd.get(), lengthField, lengthFieldSize, 0, source);
    const std::uint64_t headerLength = checkedHeaderLength(readLength(lengthField), size, source);
    std::string header(headerLength, '\0');
    readExactly(fd.get(), header.data(), header.size(), lengthFieldSize, source);
    Layout layout = readLayout(reinterpret_cast<const std::uint8_t*>(header.data()), headerLength, size, source);

    // Small tensors are read into memory of their own; only large ones keep the mapping.
    const std::uint64_t dataOffset = lengthFieldSize + headerLength;
    std::shared_ptr<const void> mapping;
    SafetensorsFile file;
    file.metadata = std::move(layout.metadata);
    for (const TensorEntry& t : layout.entries) {
        const std::size_t bytes = static_cast<std::size_t>(t.end - t.begin);
        // The limit is inclusive: a tensor of exactly 16,777,216 bytes is still read into memory.
        // An empty one takes this path too and reads nothing.
        if (bytes <= ownedTensorLimit) {
            Array owned = Array::zeros(t.shape, t.dtype);
            readExactly(fd.get(), owned.mutableData<std::uint8_t>(), bytes, dataOffset + t.begin, source);
            file.tensors.emplace(t.name, std::move(owned));
            continue;
        }
        // Mapped on first need and then shared, so a file of small tensors is never mapped; each
        // view holds the mapping alive.
        if (!mapping) mapping = mapFile(fd.get(), size, path);
        const auto* at = static_cast<const std::uint8_t*>(mapping.get()) + dataOffset + t.begin;
        if (reinterpret_cast<std::uintptr_t>(at) % dtypeSize(t.dtype) != 0) {
            Array aligned = Array::zeros(t.shape, t.dtype);
            // A view needs an address aligned to the element size, so this tensor is copied once;
            // a false result is reported as the file having changed.
            if (!copy_from_mapping(aligned.mutableData<std::uint8_t>(), at, bytes)) changedWhileReading(source);
            file.tensors.emplace(t.name, std::move(aligned));
        } else {
            file.tensors.emplace(t.name, Array::view(mapping, at, t.shape, t.dtype));
        }
    }
    return file;
}

void save_safetensors(const std::filesystem::path& path, const TensorMap& tensors, const Metadata& metadata) {
    const auto order = writeOrder(tensors);
    const std::string header = headerText(order, metadata);
    const std::uint64_t headerLength = header.size();

    // Placed beside the target so that the rename stays within one file system, where it replaces
    // the old file in one step. mkstemp fills in the X's in place, giving the name used below.
    std::string temporary = path.string() + ".partial-XXXXXX";
    FileHandle fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) writeFailed(errno, path);
    try {
        writeAll(fd.get(), &headerLength, sizeof headerLength, path);
        writeAll(fd.get(), header.data(), header.size(), path);
        for (const auto* entry : order) writeAll(fd.get(), entry->second.rawData(), entry->second.nbytes(), path);
        // mkstemp creates the file for its owner only, so the mode is set here. fsync comes before
        // the rename so that the new name does not appear ahead of the contents on disk.
        if (::fchmod(fd.get(), newFileMode()) != 0 || ::fsync(fd.get()) != 0) writeFailed(errno, path);
        // release gives up the descriptor first, so the handle does not close it a second time;
        // close can still report a write error.
        if (::close(fd.release()) != 0) writeFailed(errno, path);
        if (::rename(temporary.c_str(), path.c_str()) != 0) writeFailed(errno, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        // The target has not been touched at this point, because rename is the last step that can
        // fail.
        throw;
    }
}

}  // namespace orvane::mlx
