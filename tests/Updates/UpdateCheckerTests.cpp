// Update checks against a real TLS server on 127.0.0.1 with a throw-away authority.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Shell/Error.h"
#include "Support/TestHttpServer.h"
#include "UpdateFeedFixture.h"
#include "Shell/XdgBaseDirectories.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateError.h"

namespace orvane {
namespace {

using test::FeedItem;
using test::UpdateFeedWorld;

// Both the file name on disk and the last part of the package's address; the offer test expects
// the saved file to carry it too.
constexpr const char* packageName = "Orvane-0.1.3.tar.gz";

// One check's world: the package the server holds, the feed it serves and how the checker is
// configured. `prepare` makes every part valid; a case then spoils one.
struct Scenario {
    std::string area;
    std::string signedPackage;  // the bytes the signature covers
    std::string servedPackage;  // the bytes the server sends
    FeedItem item;
    std::optional<std::string> feedText;  // replaces the feed built from `item`
    std::string routes = "{}";
    UpdateChecker::Configuration configuration;
    test::TempDir downloads;
};

// Fills the package with a fixed pattern, so a given size gives the same bytes in each run. The
// first values are 7, 138 and 18 (269 % 251), and the pattern repeats after 251 bytes.
// Neighbouring bytes differ, so a shifted or altered copy does not compare equal.
std::string packageBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

// Must run before a case changes anything, since it overwrites the item and most of the
// configuration. Length and signature are computed here from the signed bytes and not again later,
// so a case that alters only the served bytes leaves the feed describing the original package. The
// item's build 30 is above the configured 29, which is what makes an untouched scenario end in an
// offer.
void prepare(Scenario& s, const std::string& area) {
    UpdateFeedWorld& world = UpdateFeedWorld::shared();
    s.area = area;
    s.signedPackage = packageBytes(70'000);
    s.servedPackage = s.signedPackage;
    s.item = {"30",
              "0.1.3",
              world.url(area, packageName),
              std::to_string(s.signedPackage.size()),
              world.keys.sign(s.signedPackage),
              "<h2>What's New in Orvane 0.1.3</h2>"};
    s.configuration.feedURL = world.url(area, "appcast.xml");
    s.configuration.publicKeyBase64 = world.keys.publicKeyBase64;
    s.configuration.currentBuild = 29;
    s.configuration.downloadFolder = s.downloads / "Updates";
    s.configuration.extraAuthorities = world.authorityFile();
}

// Writes the scenario out as it stands, so changes to the feed, the package or the routes made
// after this call do not reach the server. The area is emptied first, and the routes are replaced
// even when the scenario has none, which clears the redirects and truncations of the test before.
void publish(const Scenario& s) {
    UpdateFeedWorld& world = UpdateFeedWorld::shared();
    std::filesystem::path folder = world.area(s.area);
    test::writeFile(folder / "appcast.xml", s.feedText.value_or(test::appcastXML({s.item})));
    test::writeFile(folder / packageName, s.servedPackage);
    world.setRoutes(s.routes);
}

// A fatal failure in SetUp keeps the test body from running, so a machine without the tools
// reports that one message and not a string of failed checks.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UpdateFeedWorld::shared().ready()) << "openssl or python3 missing (scripts/packages.txt lists them)";
    }
};

// Verified packages stay in the user's own cache: without HOME the account's home, and
// never a folder other users can write to such as /tmp.
TEST(UpdateCheckerFolders, TheDownloadFolderIsTheUsersCache) {
    const auto account = XdgBaseDirectories::accountHome();
    ASSERT_TRUE(account.has_value());
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::filesystem::path folder;
    };
    // A relative XDG_CACHE_HOME such as "c" is ignored, as the XDG specification asks, and HOME
    // decides: /h/.cache. An empty HOME counts the same as an unset one, and both lead to the
    // account's home.
    const std::vector<Case> cases = {
        {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/Orvane/Updates"},
        {"relative XDG_CACHE_HOME", {{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}}, "/h/.cache/Orvane/Updates"},
        {"HOME unset", {}, *account / ".cache/Orvane/Updates"},
        {"HOME empty", {{"HOME", ""}}, *account / ".cache/Orvane/Updates"},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateChecker::defaultDownloadFolder(c.environment), c.folder) << c.name;
}

TEST_F(UpdateCheckerTest, OffersAVerifiedPackageAndSavesExactlyItsBytes) {
    Scenario s;
    prepare(s, "good");
    publish(s);

    // The offer's version comes from the item's short version and its build from the version
    // element, where the text "30" becomes the number 30.
    std::optional<UpdateOffer> offer = UpdateChecker::check(s.configuration);

    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->version, "0.1.3");
    EXPECT_EQ(offer->build, 30);
    EXPECT_EQ(offer->notes, "<h2>What's New in Orvane 0.1.3</h2>");
    EXPECT_EQ(offer->file, s.configuration.downloadFolder / packageName);
    EXPECT_EQ(test::readFile(offer->file), s.signedPackage);
    // Only the finished package: no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.configuration.downloadFolder),
                            std::filesystem::directory_iterator()),
              1);
}

// Sends both downloads through one hop. Publishing creates no file called moved.xml or latest, so
// the check can only succeed by following the feed's redirect and then the package's.
TEST_F(UpdateCheckerTest, FollowsRedirectsThatStayOnHttps) {
    Scenario s;
    prepare(s, "hops");
    UpdateFeedWorld& world = UpdateFeedWorld::shared();
    s.configuration.feedURL = world.url("hops", "moved.xml");
    s.item.url = world.url("hops", "latest");
    s.routes = nlohmann::json{{"/hops/moved.xml", {{"redirect", world.url("hops", "appcast.xml")}}},
                              {"/hops/latest", {{"redirect", world.url("hops", packageName)}}}}
                   .dump();
    publish(s);

    std::optional<UpdateOffer> offer = UpdateChecker::check(s.configuration);

    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(test::readFile(offer->file), s.signedPackage);
}

// The feed holds builds 28 and 29 while the running build is 29. An equal build is not an update,
// so the result is empty rather than an error, and no package may be left in the folder.
TEST_F(UpdateCheckerTest, OffersNothingWhenTheNewestBuildIsOurs) {
    Scenario s;
    prepare(s, "current");
    FeedItem older = s.item;
    older.version = "28";
    s.item.version = "29";
    s.feedText = test::appcastXML({older, s.item});
    publish(s);

    EXPECT_FALSE(UpdateChecker::check(s.configuration).has_value());
    EXPECT_TRUE(test::folderIsEmpty(s.configuration.downloadFolder));
}

// Build 30 stands first and 32 last, so taking the first item that is newer than 29 would be
// wrong. The address of build 30 names a file that is not published, so trying to download it
// would end the check with an error. Build 32 keeps the valid address, length and signature from
// the prepared item.
TEST_F(UpdateCheckerTest, PicksTheHighestBuildWhereverItStandsInTheFeed) {
    Scenario s;
    prepare(s, "order");
    FeedItem lower = s.item;
    lower.version = "30";
    lower.url = UpdateFeedWorld::shared().url("order", "missing-30.tar.gz");
    FeedItem newest = s.item;
    newest.version = "32";
    newest.shortVersion = "0.1.5";
    s.feedText = test::appcastXML({lower, newest});
    publish(s);

    std::optional<UpdateOffer> offer = UpdateChecker::check(s.configuration);

    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->build, 32);
    EXPECT_EQ(offer->version, "0.1.5");
}

// Every way a check must refuse: a clear error, nothing saved and nothing fetched over http.
struct Refusal {
    std::string name;
    // Runs between prepare and publish, so it may change any part of the scenario. The second
    // argument is the base address of a plain HTTP server, for the cases that point the checker
    // away from https.
    std::function<void(Scenario&, const std::string& plainHttp)> spoil;
    UpdateErrorCode code;
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class UpdateRefusalTest : public UpdateCheckerTest, public ::testing::WithParamInterface<Refusal> {};

// The case's name is also its area, so it becomes a folder and a part of the address. The catch
// takes only Error; another exception type fails the test through GoogleTest. The last two checks
// look at side effects: no file left in the download folder, and not one request at the plain HTTP
// server, even where the feed or a redirect pointed there.
TEST_P(UpdateRefusalTest, RefusesWithAClearMessageAndLeavesNothing) {
    const Refusal& refusal = GetParam();
    test::TestHttpServer plainHttp;
    Scenario s;
    prepare(s, refusal.name);
    refusal.spoil(s, plainHttp.baseURL());
    publish(s);

    try {
        UpdateChecker::check(s.configuration);
        // Reached only when the check returns; FAIL then leaves the test body, so the checks after
        // the catch do not run.
        FAIL() << "the check was not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), ErrorDomain::softwareUpdate);
        EXPECT_EQ(e.code(), static_cast<int>(refusal.code)) << e.description();
        EXPECT_NE(e.description().find(refusal.message), std::string::npos) << e.description();
    }
    EXPECT_TRUE(test::folderIsEmpty(s.configuration.downloadFolder));
    EXPECT_EQ(plainHttp.requestCount(), 0);
}

// Builds a routes document with a single rule, keyed by the path on the server. For area "a", file
// "f" and a truncate rule of 30000 it gives {"/a/f":{"truncate":30000}}.
std::string routeTo(const std::string& area, const std::string& file, const nlohmann::json& rule) {
    return nlohmann::json{{"/" + area + "/" + file, rule}}.dump();
}

// Each case spoils one thing, so that the expected code can have only one cause. Flipping a bit of
// byte 1234 keeps the size at 70,000, so the length still fits and the signature has to catch it.
// The two length cases claim 70,007 and 69,993 bytes for the same package. The lambdas reach the
// shared world only when they run, so building this table at program start creates no keys and
// starts no servers.
const Refusal refusals[] = {
    {"tampered_byte", [](Scenario& s, auto&) { s.servedPackage[1234] ^= 0x01; }, UpdateErrorCode::badSignature,
     "does not match the update key"},
    {"wrong_key",
     [](Scenario& s, auto&) { s.configuration.publicKeyBase64 = UpdateFeedWorld::shared().otherKeys.publicKeyBase64; },
     UpdateErrorCode::badSignature, "does not match the update key"},
    {"signature_of_other_bytes",
     [](Scenario& s, auto&) { s.item.signature = UpdateFeedWorld::shared().keys.sign("other"); },
     UpdateErrorCode::badSignature, "does not match the update key"},
    {"missing_signature", [](Scenario& s, auto&) { s.item.signature.reset(); }, UpdateErrorCode::missingSignature,
     "is not signed"},
    {"truncated_download",
     [](Scenario& s, auto&) {
         // The feed still promises 70,000 bytes and a valid signature for them. The error must
         // name the download that broke off, not a wrong length or a bad signature.
         s.routes = routeTo(s.area, packageName, {{"truncate", 30'000}});
     },
     UpdateErrorCode::incompleteDownload, "ended after"},
    {"length_larger_than_package",
     [](Scenario& s, auto&) { s.item.length = std::to_string(s.signedPackage.size() + 7); },
     UpdateErrorCode::wrongLength, "the feed says"},
    {"length_smaller_than_package",
     [](Scenario& s, auto&) { s.item.length = std::to_string(s.signedPackage.size() - 7); },
     UpdateErrorCode::wrongLength, "larger than"},
    {"missing_length", [](Scenario& s, auto&) { s.item.length.reset(); }, UpdateErrorCode::wrongLength,
     "no usable length"},
    {"zero_length", [](Scenario& s, auto&) { s.item.length = "0"; }, UpdateErrorCode::wrongLength, "no usable length"},
    {"feed_not_xml", [](Scenario& s, auto&) { s.feedText = "{\"items\": []}"; }, UpdateErrorCode::feedNotXML,
     "not valid XML"},
    {"feed_not_rss", [](Scenario& s, auto&) { s.feedText = "<html><body>Moved</body></html>"; },
     UpdateErrorCode::feedNotAppcast, "not an RSS channel"},
    {"http_enclosure", [](Scenario& s, const std::string& http) { s.item.url = http + "/" + packageName; },
     UpdateErrorCode::insecureAddress, "not offered over https"},
    {"http_feed", [](Scenario& s, const std::string& http) { s.configuration.feedURL = http + "/appcast.xml"; },
     UpdateErrorCode::insecureAddress, "is not https"},
    {"package_redirected_to_http",
     [](Scenario& s, const std::string& http) {
         // The address in the feed is https and passes a check of the feed alone; the refusal has
         // to come from looking at the redirect's target.
         s.routes = routeTo(s.area, packageName, {{"redirect", http + "/" + packageName}});
     },
     UpdateErrorCode::redirectScheme, "redirected from https to another scheme"},
    {"feed_redirected_to_http",
     [](Scenario& s, const std::string& http) {
         // The configured feed address stays https here as well, which sets this case apart from
         // http_feed, where the address itself is refused.
         s.routes = routeTo(s.area, "appcast.xml", {{"redirect", http + "/appcast.xml"}});
     },
     UpdateErrorCode::redirectScheme, "redirected from https to another scheme"},
    {"feed_certificate_from_another_authority",
     [](Scenario& s, auto&) { s.configuration.feedURL = UpdateFeedWorld::shared().rogueURL(s.area, "appcast.xml"); },
     UpdateErrorCode::certificate, "could not be verified"},
    {"package_certificate_from_another_authority",
     [](Scenario& s, auto&) { s.item.url = UpdateFeedWorld::shared().rogueURL(s.area, packageName); },
     UpdateErrorCode::certificate, "could not be verified"},
    {"feed_certificate_for_another_host",
     [](Scenario& s, auto&) { s.configuration.feedURL = UpdateFeedWorld::shared().otherHostURL(s.area, "appcast.xml"); },
     UpdateErrorCode::certificate, "could not be verified"},
    {"package_certificate_for_another_host",
     [](Scenario& s, auto&) { s.item.url = UpdateFeedWorld::shared().otherHostURL(s.area, packageName); },
     UpdateErrorCode::certificate, "could not be verified"},
    {"trust_file_without_certificates",
     [](Scenario& s, auto&) {
         // The file goes beside the "Updates" folder and not into it, because the test later
         // expects that folder to be absent or empty.
         test::writeFile(s.downloads / "trust.pem", "not a certificate");
         s.configuration.extraAuthorities = s.downloads / "trust.pem";
     },
     UpdateErrorCode::certificate, "holds no PEM certificate"},
    {"test_authority_not_trusted", [](Scenario& s, auto&) { s.configuration.extraAuthorities.reset(); },
     UpdateErrorCode::certificate, "could not be verified"},
    {"feed_missing",
     [](Scenario& s, auto&) { s.configuration.feedURL = UpdateFeedWorld::shared().url(s.area, "gone.xml"); },
     UpdateErrorCode::httpStatus, "answered HTTP 404"},
    {"item_without_package", [](Scenario& s, auto&) { s.item.url.clear(); }, UpdateErrorCode::missingPackage,
     "has no package"},
    {"key_not_base64", [](Scenario& s, auto&) { s.configuration.publicKeyBase64 = "not a key!"; },
     UpdateErrorCode::badPublicKey, "not a Base64 Ed25519 public key"},
    {"placeholder_key", [](Scenario& s, auto&) { s.configuration.publicKeyBase64 = "REPLACE_WITH_PUBLIC_KEY"; },
     UpdateErrorCode::notConfigured, "signed release builds"},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateRefusalTest, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The release procedure of the README, with openssl alone, makes a key and a signature that
// the checker accepts, and the signature covers every byte of the package.
TEST(UpdateSignature, AcceptsAKeyAndSignatureMadeByTheReleaseProcedure) {
    test::TempDir dir;
    std::string package = packageBytes(4096);
    test::writeFile(dir / "Orvane-0.1.3.tar.gz", package);
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, which tail cuts out.
    // With -w0 base64 adds no line breaks, not even at the end, so the files can be passed on as
    // read.
    const char* procedure =
        "openssl genpkey -algorithm ed25519 -out release.key && "
        "openssl pkey -in release.key -pubout -outform DER | tail -c 32 | base64 -w0 > public.txt && "
        "openssl pkeyutl -sign -inkey release.key -rawin -in Orvane-0.1.3.tar.gz | base64 -w0 > signature.txt";
    ASSERT_EQ(test::runQuietly({"sh", "-c", procedure}, dir.path()), 0);
    std::string key = test::readFile(dir / "public.txt");
    std::string signature = test::readFile(dir / "signature.txt");

    EXPECT_TRUE(UpdateChecker::signatureMatches(package, signature, key));
    std::string altered = package;
    // Changes the last byte here and drops the first one below, so a signature check that skipped
    // either end of the package would show.
    altered.back() ^= 0x40;
    EXPECT_FALSE(UpdateChecker::signatureMatches(altered, signature, key));
    EXPECT_FALSE(UpdateChecker::signatureMatches(package.substr(1), signature, key));
}

}  // namespace
}  // namespace orvane
