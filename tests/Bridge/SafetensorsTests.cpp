/*
 * Exercises the safetensors writer and reader with round trips through real files, with hand-built
 * byte strings, and with files replaced or cut short while their tensors are in use. In-memory
 * cases build bytes with fileBytes and hand them to parse; parseError turns the thrown Error into
 * text that can be searched. On-disk cases go through save_safetensors and load_safetensors. Bad
 * content is expected under the error domain "Safetensors", failures to open or write under
 * "FileSystem".
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "COrvaneMLX/Runtime/MappedRead.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Orvane/Shell/Error.h"
#include "Support/TestSupport.h"

namespace orvane::mlx {
namespace {

using test::TempDir;

// A file from its header text and data bytes, with the 8-byte little-endian length in front.
std::string fileBytes(const std::string& header, const std::string& data = "") {
    // The length counts the header's bytes and leaves out the prefix itself: for "{}" it is 2, and
    // the whole string is 10 bytes.
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    std::memcpy(bytes.data(), &length, 8);
    return bytes + header + data;
}

SafetensorsFile parse(const std::string& bytes) {
    // The bytes go into shared storage that is handed over together with the raw pointer, so the
    // parser can tie tensors to it after this call and the caller's string are gone.
    auto storage = std::make_shared<std::string>(bytes);
    return parse_safetensors(storage, reinterpret_cast<const std::uint8_t*>(storage->data()), storage->size(), "t.safetensors");
}

// Returns "(parsed)" on success, so a search for an expected message fails visibly. An exception
// of another type is not caught and fails the test.
std::string parseError(const std::string& bytes) {
    try {
        parse(bytes);
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "Safetensors");
        return e.description();
    }
    return "(parsed)";
}

TEST(Safetensors, RoundTripsEveryTypeWithMetadata) {
    TempDir dir;
    TensorMap tensors;
    const Dtype types[] = {Dtype::Bool,  Dtype::UInt8,   Dtype::UInt16,   Dtype::UInt32,  Dtype::UInt64,
                           Dtype::Int8,  Dtype::Int16,   Dtype::Int32,    Dtype::Int64,   Dtype::Float16,
                           Dtype::BFloat16, Dtype::Float32, Dtype::Float64};
    // Three elements give the one-byte types 3 bytes of data, an odd size that would push a wider
    // tensor behind them off its alignment if the layout ignored it.
    for (Dtype t : types) tensors.emplace("t_" + dtypeName(t), Array::full(1, {3, 1}, t));
    // A shape without dimensions still holds one element, 4 bytes here, while the zero dimension
    // in the next tensor leaves 0 bytes. Both shapes have to come back unchanged.
    tensors.emplace("scalar", Array::full(2.5, {}, Dtype::Float32));
    tensors.emplace("empty", Array::zeros({1, 0, 12}, Dtype::Int32));
    const std::uint8_t odd[] = {1, 2, 3};
    tensors.emplace("a_bytes", Array(odd, {3}, Dtype::UInt8));
    // The note goes beyond ASCII, so a header length counted in characters or wrong JSON quoting
    // would show up here.
    const Metadata metadata{{"format", "orvane-stepfn"}, {"note", "ünïcode “quoted”"}};
    save_safetensors(dir / "all.safetensors", tensors, metadata);

    SafetensorsFile file = load_safetensors(dir / "all.safetensors");
    EXPECT_EQ(file.metadata, metadata);
    // With equal counts, finding each original name in the loop also proves that the loaded file
    // holds no additional tensors.
    ASSERT_EQ(file.tensors.size(), tensors.size());
    for (const auto& [name, original] : tensors) {
        SCOPED_TRACE(name);
        const Array& loaded = file.tensors.at(name);
        EXPECT_EQ(loaded.dtype(), original.dtype());
        EXPECT_EQ(loaded.shape(), original.shape());
        // Fatal on mismatch, because the memcmp below reads this many bytes from both arrays.
        ASSERT_EQ(loaded.nbytes(), original.nbytes());
        EXPECT_EQ(std::memcmp(loaded.rawData(), original.rawData(), loaded.nbytes()), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(loaded.rawData()) % dtypeSize(loaded.dtype()), 0u) << "aligned";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()) == false);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no partial file left";
}

// The tensors point into one mapping of the file rather than into copies.
TEST(Safetensors, SmallTensorsAreReadIntoMemoryLargeOnesViewTheMapping) {
    TempDir dir;
    // 16777217 bytes, one more than 16 MiB, to put this tensor on the large side; "f" has just 8
    // bytes.
    std::vector<std::uint8_t> big((16 << 20) + 1, 7);
    const float f[2] = {1, 2};
    save_safetensors(dir / "m.safetensors", {{"big", Array(big.data(), {static_cast<std::int64_t>(big.size())}, Dtype::UInt8)},
                                             {"f", Array(f, {2}, Dtype::Float32)}});
    SafetensorsFile file = load_safetensors(dir / "m.safetensors");
    const auto* fData = static_cast<const std::uint8_t*>(file.tensors.at("f").rawData());
    const auto* bigData = static_cast<const std::uint8_t*>(file.tensors.at("big").rawData());
    // Were both tensors views of one mapping with "f" directly before "big", their addresses would
    // differ by exactly the 8 bytes of "f".
    EXPECT_NE(bigData - fData, 8) << "the small tensor is a copy, not a view beside the large one";
    EXPECT_EQ(bigData[big.size() - 1], 7);

    // Replacing the file does not disturb arrays of the old one.
    save_safetensors(dir / "m.safetensors", {{"f", Array::full(9.0f, {2}, Dtype::Float32)}});
    EXPECT_EQ(file.tensors.at("f").data<float>()[1], 2.0f);
    EXPECT_EQ(load_safetensors(dir / "m.safetensors").tensors.at("f").data<float>()[1], 9.0f);
}

TEST(Safetensors, AFileTruncatedUnderItsTensorsIsAnErrorNotABusFault) {
    TempDir dir;
    const auto path = dir / "t.safetensors";
    std::vector<std::uint8_t> big((16 << 20) + 4096, 3);
    const float f[3] = {1, 2, 3};
    save_safetensors(path, {{"big", Array(big.data(), {static_cast<std::int64_t>(big.size())}, Dtype::UInt8)},
                            {"f", Array(f, {3}, Dtype::Float32)}});
    SafetensorsFile file = load_safetensors(path);
    // Leaves 64 bytes while "big" still maps the old length. Touching a mapped page that lies
    // wholly past the end of its file raises SIGBUS, so from here on "big" is read through
    // copy_from_mapping and not directly.
    ASSERT_EQ(::truncate(path.c_str(), 64), 0);  // as `cp` does when copying over it

    // The small tensor was read into memory at load time, so the cut does not reach it.
    EXPECT_EQ(file.tensors.at("f").data<float>()[2], 3.0f);
    const Array& mapped = file.tensors.at("big");
    std::vector<std::uint8_t> out(mapped.nbytes());
    // The full copy runs into pages the file no longer backs and has to report that by returning
    // false.
    EXPECT_FALSE(copy_from_mapping(out.data(), mapped.rawData(), out.size()));
    // These bytes already lie past byte 64, yet the rest of the page that holds the file's end
    // stays readable.
    EXPECT_TRUE(copy_from_mapping(out.data(), mapped.rawData(), 16));  // the first page is still inside the file
    try {
        // The first 8 bytes still announce the old header length, which is more than the 56 bytes
        // left behind them. The failure therefore comes from the content and not from opening the
        // file.
        load_safetensors(path);
        ADD_FAILURE() << "loaded a truncated file";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "Safetensors");
    }
}

TEST(Safetensors, ReadsForeignLayouts) {
    // Unpadded header, keys out of offset order, a gap: the F32 tensor lands off its alignment.
    std::string data(3, 'x');
    const float values[2] = {1.5f, -2.0f};
    data.append(reinterpret_cast<const char*>(values), 8);
    // Offsets count from the end of the header and the second one is exclusive: "w" takes bytes 3
    // to 10, "b" takes bytes 0 and 1, and byte 2 belongs to neither.
    const std::string header =
        R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[3,11]},"b":{"dtype":"U8","shape":[2],"data_offsets":[0,2]}})";
    SafetensorsFile file = parse(fileBytes(header, data));
    EXPECT_TRUE(file.metadata.empty());
    EXPECT_EQ(file.tensors.at("w").data<float>()[0], 1.5f);
    EXPECT_EQ(file.tensors.at("w").data<float>()[1], -2.0f);
    EXPECT_EQ(file.tensors.at("b").data<std::uint8_t>()[1], 'x');
}

TEST(Safetensors, MalformedFilesSayWhatIsWrong) {
    struct Case {
        std::string bytes;
        const char* says;
    };
    // Wraps one entry named "a" over 16 zero bytes of data, so the cases using it differ only in
    // the entry's JSON.
    auto tensor = [](const std::string& body) { return fileBytes("{\"a\":" + body + "}", std::string(16, '\0')); };
    std::string longHeader = fileBytes("{}");
    // Overwrites the lowest length byte, turning 2 into 64 while the string stays 10 bytes long.
    longHeader[0] = '\x40';
    // Some cases sit on a boundary. F32 with shape [3] needs 3 × 4 = 12 bytes while its offsets
    // span 16. Offsets [9,8] run backwards, which is wrong even though shape [0] needs no data.
    // 4294967296 squared is 2^64, which wraps to 0 in 64 bits, so it has to be reported as too
    // large and not as a size mismatch. The overlapping pair shares bytes 4 to 7.
    const Case cases[] = {
        {std::string("\x02\x00\x00", 3), "3 bytes, fewer than the 8-byte header length"},
        {longHeader, "header length 64 is beyond the file (10 bytes)"},
        {fileBytes("{\"a\":"), "the header is not JSON"},
        {fileBytes("[1, 2]"), "not a JSON object"},
        {fileBytes(""), "the header is not JSON"},
        {tensor(R"({"dtype":"Q4","shape":[4],"data_offsets":[0,16]})"), "unknown dtype “Q4”"},
        {tensor(R"({"dtype":"F32","shape":[8],"data_offsets":[0,32]})"), "outside the data (16 bytes)"},
        {tensor(R"({"dtype":"F32","shape":[0],"data_offsets":[9,8]})"), "outside the data"},
        {tensor(R"({"dtype":"F32","shape":[3],"data_offsets":[0,16]})"), "needs 12 bytes but its data offsets hold 16"},
        {tensor(R"({"dtype":"F32","shape":[-4],"data_offsets":[0,16]})"), "dimension that is not a non-negative integer"},
        {tensor(R"({"dtype":"F32","shape":[2.5],"data_offsets":[0,16]})"), "dimension that is not a non-negative integer"},
        {tensor(R"({"dtype":"U8","shape":[4294967296,4294967296],"data_offsets":[0,16]})"), "shape too large"},
        {tensor(R"({"shape":[4],"data_offsets":[0,16]})"), "has no dtype"},
        {tensor(R"({"dtype":"F32","data_offsets":[0,16]})"), "has no shape"},
        {tensor(R"({"dtype":"F32","shape":[4],"data_offsets":[0]})"), "no data_offsets pair"},
        {tensor(R"({"dtype":"F32","shape":[[[4]]],"data_offsets":[0,16]})"), "nests deeper"},
        {tensor("[]"), "tensor “a” is not an object"},
        {fileBytes(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                   std::string(16, '\0')),
         "tensors “a” and “b” overlap"},
        {fileBytes(R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]},"a":{"dtype":"U8","shape":[1],"data_offsets":[1,2]}})",
                   "xy"),
         "duplicate name “a”"},
        {fileBytes(R"({"__metadata__":{"k":"v","k":"w"}})"), "duplicate name “k”"},
        {fileBytes(R"({"__metadata__":{"k":1}})"), "metadata entry “k” is not text"},
        {fileBytes(R"({"__metadata__":[]})"), "“__metadata__” is not an object"},
    };
    for (const Case& c : cases) {
        const std::string message = parseError(c.bytes);
        // Each case gives only a part of the message; the check after this one requires the file
        // name that parse passes in.
        EXPECT_NE(message.find(c.says), std::string::npos) << "expected “" << c.says << "”, got “" << message << "”";
        EXPECT_NE(message.find("t.safetensors"), std::string::npos) << message;
    }
}

// Every prefix and every single-byte change of a valid file either parses or fails with
// an orvane::Error; nothing else escapes and nothing reads past the buffer.
TEST(Safetensors, DamagedCopiesOfAValidFileFailCleanly) {
    TempDir dir;
    const float f[3] = {1, 2, 3};
    save_safetensors(dir / "v.safetensors",
                     {{"f", Array(f, {3}, Dtype::Float32)}, {"h", Array::full(1, {2, 2}, Dtype::Float16)}}, {{"k", "v"}});
    const std::string valid = test::readFile(dir / "v.safetensors");
    // The loop stops one byte short of the whole file, which would parse. Losing even the last
    // byte has to throw, because tensor data then runs past the buffer.
    for (std::size_t length = 0; length < valid.size(); ++length) {
        EXPECT_THROW(parse(valid.substr(0, length)), Error) << "prefix of " << length << " bytes";
    }
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // Zero and 0xFF make extreme length bytes, the quote and the brace upset the JSON
        // structure, and the 9 alters numbers such as shapes and offsets. No throw is demanded,
        // since a change inside tensor data leaves a valid file.
        for (char replacement : {'\0', '\xff', '"', '9', '{'}) {
            std::string damaged = valid;
            damaged[at] = replacement;
            try {
                parse(damaged);
            } catch (const Error&) {
            }
        }
    }
}

TEST(Safetensors, FileFailuresNameTheFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.safetensors").c_str(), 0600), 0);  // opening it must not wait for a writer
    // A missing file, a folder and a pipe all have to be refused before any parsing, hence the
    // "FileSystem" domain.
    for (const auto& path : {dir / "absent.safetensors", dir.path(), dir / "pipe.safetensors"}) {
        try {
            load_safetensors(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "FileSystem");
            EXPECT_NE(e.description().find(path.string()), std::string::npos) << e.description();
        }
    }
    test::writeFile(dir / "empty.safetensors", "");
    // An empty file can be read, so this is a content error: 0 bytes cannot hold the 8-byte
    // length.
    EXPECT_NE(parseError(test::readFile(dir / "empty.safetensors")).find("0 bytes"), std::string::npos);

    try {
        save_safetensors(dir / "no" / "such" / "dir.safetensors", {});
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "FileSystem");
        EXPECT_NE(e.description().find("couldn’t be written"), std::string::npos);
    }
    // The header uses this key for its text entries, so a tensor of that name would collide with
    // them. The check below shows that the refusal leaves no file behind.
    EXPECT_THROW(save_safetensors(dir / "x.safetensors", {{"__metadata__", Array()}}), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.safetensors"));
}

}  // namespace
}  // namespace orvane::mlx
