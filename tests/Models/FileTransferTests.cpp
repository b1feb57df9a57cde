/*
 * Transfers one URL into a file descriptor the caller opened, and checks that the body of an HTTP
 * error reaches neither the file nor the progress callback. A good answer from the same server
 * then shows that both do receive data when they should.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Models/FileTransfer.h"
#include "Support/TestHttpServer.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;
using Route = TestHttpServer::Route;
using Kind = FileTransfer::Outcome::Kind;

struct Transfer {
    FileTransfer::Outcome outcome;
    std::string fileContent;
    int dataCallbacks = 0;
};

// Opens and closes the descriptor itself and reads the file back only after the close. O_TRUNC
// empties the file first, so one path can serve several attempts without old bytes showing up in
// fileContent.
Transfer fetch(const std::string& url, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    Transfer t;
    t.outcome = FileTransfer::run(
        url, fd, FileTransfer::Limits{std::chrono::seconds(20), std::chrono::seconds(60)},
        [&t](std::int64_t, std::int64_t) { ++t.dataCallbacks; }, [] { return false; });
    ::close(fd);
    t.fileContent = test::readFile(file);
    return t;
}

TEST(FileTransfer, AnErrorResponsesBodyNeverReachesTheFileOrTheProgress) {
    TestHttpServer server;
    test::TempDir dir;
    for (int status : {404, 500, 403}) {
        SCOPED_TRACE(status);
        server.setRoute("/model.bin", Route::answer(status));  // a short text body
        const Transfer t = fetch(server.baseURL() + "/model.bin", dir / "part");
        EXPECT_EQ(t.outcome.kind, Kind::httpError);
        EXPECT_EQ(t.outcome.httpStatus, status);
        EXPECT_EQ(t.outcome.bytesWritten, 0);
        EXPECT_EQ(t.dataCallbacks, 0);
        EXPECT_EQ(t.fileContent, "");
    }
    // The same server's good answer does reach both.
    server.setRoute("/model.bin", Route::serve(5'000));
    // Reuses the path of the failed attempts, so the exact comparison below also shows that
    // nothing of them is left in front of the body.
    const Transfer good = fetch(server.baseURL() + "/model.bin", dir / "part");
    EXPECT_EQ(good.outcome.kind, Kind::completed);
    EXPECT_EQ(good.outcome.bytesWritten, 5'000);
    EXPECT_GT(good.dataCallbacks, 0);
    EXPECT_EQ(good.fileContent, TestHttpServer::pattern(5'000));
}

}  // namespace
}  // namespace orvane
