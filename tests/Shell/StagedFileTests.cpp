// Files the user keeps are written beside their name and renamed into place whole, with
// the mode the umask gives a new file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Shell/Error.h"
#include "Shell/StagedFile.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t modeOf(const fs::path& p) { return static_cast<mode_t>(fs::status(p).permissions()); }

// Sets the process's umask for one scope.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

TEST(StagedFile, WholeWritesAndStagedFilesTakeTheUmasksMode) {
    for (const mode_t mask : {mode_t{077}, mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        TempDir dir;
        StagedFile::writeWhole(dir / "apps.json", "{}");
        EXPECT_EQ(modeOf(dir / "apps.json"), 0666 & ~mask);

        // The path downloads and renders take: written, finished, moved into place.
        StagedFile staged(dir.path(), dir / "model.bin");
        staged.write("weights");
        staged.finish();
        staged.moveTo(dir / "model.bin");
        EXPECT_EQ(modeOf(dir / "model.bin"), 0666 & ~mask);
        EXPECT_EQ(test::readFile(dir / "model.bin"), "weights");
    }
}

TEST(StagedFile, AFailedWriteLeavesTheFileAsItWasAndNamesIt) {
    TempDir dir;
    test::writeFile(dir / "jazz.json", "the user's");
    // A folder in place of the file: the rename fails after the data was written.
    fs::create_directories(dir / "taken.json/inside");
    try {
        StagedFile::writeWhole(dir / "taken.json", "new");
        FAIL() << "a folder was replaced";
    } catch (const Error& e) {
        EXPECT_NE(e.description().find((dir / "taken.json").string()), std::string::npos) << e.description();
        EXPECT_EQ(e.description().find("/proc/"), std::string::npos) << e.description();
    }
    // Nothing else was left in the folder.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "taken.json";
    EXPECT_EQ(entries, 1u);

    StagedFile::writeWhole(dir / "jazz.json", "replaced");
    EXPECT_EQ(test::readFile(dir / "jazz.json"), "replaced");
}

}  // namespace
}  // namespace orvane
