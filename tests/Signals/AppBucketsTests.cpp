/*
 * Tests how an application identifier is sorted into a bucket and how the rules are read from
 * JSON. A lookup tries the browser rules first, then the longest matching prefix, and falls back
 * to neutral. Reading never fails outright: a bad part gives up its own group of rules, and a file
 * that cannot be read or parsed leaves no rules at all. Prefixes are stored in lower case, and
 * identifiers are lowered before they are compared.
 */
#include <gtest/gtest.h>

#include "Signals/AppBuckets.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using Bucket = AppBuckets::Bucket;

struct ClassifyCase {
    std::optional<std::string> identifier;
    Bucket expected;
};

TEST(AppBuckets, ClassifiesByLongestPrefixWithBrowsersFirst) {
    // The path is relative, so the tests have to run in the folder that holds fixtures.
    const AppBuckets buckets(std::filesystem::path("fixtures/apps.json"));
    const std::vector<ClassifyCase> cases = {
        {"x.y.mail.agent", Bucket::comms},          // longer prefix wins whatever the file order
        {"x.y.editor", Bucket::focus},
        {"X.Y.EDITOR", Bucket::focus},              // identifiers are lower-cased
        {"x.yz.app", Bucket::focus},                // a plain string prefix test
        {"org.example.chat.desktop", Bucket::comms},
        {"org.example.chatter", Bucket::neutral},   // a trailing dot stops at a component
        {"org.mozilla.firefox", Bucket::leisure},   // browsers take browser_bucket
        {"x.y.browser.helper", Bucket::leisure},    // even when a prefix rule matches too
        {"org.capitalised.ignored", Bucket::neutral},  // "Focus" is not a bucket name
        {"org.example.player", Bucket::leisure},
        {"codeblocks", Bucket::focus},
        {std::nullopt, Bucket::neutral},            // no frontmost application
        {"unknown.app", Bucket::neutral},           // only the empty prefix matches
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buckets.bucket(c.identifier), c.expected) << c.identifier.value_or("(none)");
    }
}

TEST(AppBuckets, EmptyPrefixSortsLast) {
    const AppBuckets buckets = AppBuckets::fromJsonText(R"({"buckets": {"comms": [""], "focus": ["a.b"]}})");
    ASSERT_EQ(buckets.entries.size(), 2u);
    // The empty prefix matches every identifier. It has to come after "a.b", or a search from the
    // front would stop at it and put "a.b.c" into comms.
    EXPECT_EQ(buckets.entries.back().prefix, "");
    EXPECT_EQ(buckets.bucket("a.b.c"), Bucket::focus);
    EXPECT_EQ(buckets.bucket("z"), Bucket::comms);
}

// The bucket table is taken whole or not at all: a string where a list belongs in comms also
// discards the valid focus rule. The browser keys are read separately and survive.
TEST(AppBuckets, OneMalformedBucketValueVoidsAllRulesButKeepsBrowsers) {
    const AppBuckets buckets = AppBuckets::fromJsonText(R"({
        "buckets": {"focus": ["a.b"], "comms": "x.mail"},
        "browser_bundle_ids": ["Web.Browser"], "browser_bucket": "comms"})");
    EXPECT_TRUE(buckets.entries.empty());
    EXPECT_EQ(buckets.bucket("a.b.editor"), Bucket::neutral);
    // The file says "Web.Browser", so this match also shows that browser ids are lower-cased.
    EXPECT_EQ(buckets.bucket("web.browser"), Bucket::comms);

    const AppBuckets mixedArray = AppBuckets::fromJsonText(R"({"buckets": {"focus": ["a.b", 3]}})");
    EXPECT_TRUE(mixedArray.entries.empty());
}

TEST(AppBuckets, BrowserRulesReadForgivingly) {
    struct Case {
        const char* json;
        Bucket browserBucket;
        std::size_t browsers;
    };
    // The two keys are read independently. A bucket name that is unknown, wrongly capitalised or
    // not a string becomes neutral and keeps the ids; a list that is no array, or has one element
    // that is no string, becomes empty and keeps the bucket.
    const std::vector<Case> cases = {
        {R"({"browser_bundle_ids": ["a"], "browser_bucket": "Leisure"})", Bucket::neutral, 1},
        {R"({"browser_bundle_ids": ["a"], "browser_bucket": 2})", Bucket::neutral, 1},
        {R"({"browser_bundle_ids": ["a", 1], "browser_bucket": "focus"})", Bucket::focus, 0},
        {R"({"browser_bundle_ids": "a", "browser_bucket": "comms"})", Bucket::comms, 0},
    };
    for (const auto& c : cases) {
        const AppBuckets b = AppBuckets::fromJsonText(c.json);
        EXPECT_EQ(b.browserBucket, c.browserBucket) << c.json;
        EXPECT_EQ(b.browsers.size(), c.browsers) << c.json;
    }
    // An empty browser id makes every identified application a browser.
    const AppBuckets everyone = AppBuckets::fromJsonText(R"({"browser_bundle_ids": [""], "browser_bucket": "comms",
                                                            "buckets": {"focus": ["a"]}})");
    // The focus rule for "a" matches too, but browsers are asked first. Without an identifier
    // there is nothing to compare, so even the empty id does not match.
    EXPECT_EQ(everyone.bucket("a.editor"), Bucket::comms);
    EXPECT_EQ(everyone.bucket(std::nullopt), Bucket::neutral);
}

TEST(AppBuckets, UnreadableOrBrokenFilesGiveTheEmptyClassifier) {
    test::TempDir dir;
    test::writeFile(dir / "broken.json", R"({"buckets": {"focus": ["a")");
    // Valid JSON, but the top level is an array and not an object.
    test::writeFile(dir / "array.json", R"([{"buckets": {"focus": ["a"]}}])");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after two bytes.
    test::writeFile(dir / "binary.json", std::string("\xff\xfe\x00\x01", 4));
    for (const auto& path : {dir / "missing.json", dir / "broken.json", dir / "array.json", dir / "binary.json",
                             dir.path()}) {
        // The last path of the list is the folder itself, which exists but cannot be read as a
        // file.
        const AppBuckets b(path);
        EXPECT_TRUE(b.entries.empty() && b.browsers.empty()) << path;
        EXPECT_EQ(b.bucket("a.b"), Bucket::neutral) << path;
    }
    EXPECT_EQ(AppBuckets(std::nullopt).bucket("a"), Bucket::neutral);
}

TEST(AppBuckets, DuplicatePrefixesAcrossBucketsAllRemain) {
    const AppBuckets b = AppBuckets::fromJsonText(R"({"buckets": {"focus": ["Dup.App"], "comms": ["dup.app"]}})");
    // Both prefixes read the same once lower-cased, and neither replaces the other. Which bucket
    // wins is left open here.
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[0].prefix, "dup.app");
    EXPECT_EQ(b.entries[1].prefix, "dup.app");
}

}  // namespace
}  // namespace orvane
