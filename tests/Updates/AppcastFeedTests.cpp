/*
 * Hands feed text straight to the parser, with no network, and checks three things: which values
 * an item takes from which place, which item counts as the newest, and which texts are refused
 * with which code. The parser accepts incomplete items; a missing signature simply stays empty.
 */
#include <gtest/gtest.h>

#include "Shell/Error.h"
#include "Updates/AppcastFeed.h"
#include "Updates/UpdateError.h"

namespace orvane {
namespace {

TEST(AppcastFeed, ReadsValuesFromElementsOrEnclosureAttributesUnderTheFeedsOwnPrefix) {
    // The first item carries its version in elements, the second in attributes of the enclosure.
    // The prefix is su, so the lookup must go by namespace and not by the usual prefix. Blanks
    // around values, as in " 30 ", must be trimmed.
    AppcastFeed feed = AppcastFeed::parse(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:su="http://www.andymatuschak.org/xml-namespaces/sparkle">
 <channel>
  <item>
   <title> Orvane 0.1.3 </title>
   <su:version> 30 </su:version>
   <su:shortVersionString>0.1.3</su:shortVersionString>
   <description><![CDATA[<p>Warmer & calmer</p>]]></description>
   <enclosure url=" https://u.example/a.tar.gz " length="1024" su:edSignature="c2ln"/>
  </item>
  <item>
   <description>Plain &amp; simple</description>
   <enclosure url="https://u.example/b.tar.gz" length="12" su:version="31" su:shortVersionString="0.1.4"/>
  </item>
 </channel>
</rss>)");
    ASSERT_EQ(feed.items().size(), 2u);
    const AppcastItem& first = feed.items()[0];
    EXPECT_EQ(first.title, "Orvane 0.1.3");
    EXPECT_EQ(first.build, 30);
    EXPECT_EQ(first.shortVersionString, "0.1.3");
    // CDATA text keeps its tags and bare ampersand, while the second item's entity is decoded.
    EXPECT_EQ(first.description, "<p>Warmer & calmer</p>");
    EXPECT_EQ(first.enclosureURL, "https://u.example/a.tar.gz");
    EXPECT_EQ(first.enclosureLength, 1024);
    EXPECT_EQ(first.edSignature, "c2ln");
    const AppcastItem& second = feed.items()[1];
    EXPECT_EQ(second.build, 31);
    EXPECT_EQ(second.shortVersionString, "0.1.4");
    EXPECT_EQ(second.description, "Plain & simple");
    EXPECT_TRUE(second.edSignature.empty());
}

TEST(AppcastFeed, NewestAboveSkipsBuildsThatAreNotNumbersAndKeepsTheFirstOfEqualOnes) {
    auto item = [](const std::string& version, const std::string& url) {
        return "<item><sparkle:version>" + version + "</sparkle:version><enclosure url=\"" + url + "\"/></item>";
    };
    // Build 31 appears twice, with bad values around it. Reading "33x" as 33 would put it ahead of
    // 31.
    std::string xml = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
                      item("31", "first-31") + item("1.0.40", "dotted") + item("33x", "suffix") +
                      item("31", "second-31") + item("", "empty") + item("29", "ours") + "</channel></rss>";
    AppcastFeed feed = AppcastFeed::parse(xml);
    ASSERT_NE(feed.newestAbove(29), nullptr);
    EXPECT_EQ(feed.newestAbove(29)->enclosureURL, "first-31");
    // The comparison is strict: an equal build is not newer, and null means no update.
    EXPECT_EQ(feed.newestAbove(31), nullptr);
    EXPECT_EQ(feed.newestAbove(28)->enclosureURL, "first-31");
}

TEST(AppcastFeed, RefusesTextThatIsNotAnRssChannel) {
    struct Case {
        std::string text;
        UpdateErrorCode code;
    };
    // The first three are not well-formed XML; the last two are, but hold no RSS channel.
    const Case cases[] = {
        {"", UpdateErrorCode::feedNotXML},
        {"{\"items\": []}", UpdateErrorCode::feedNotXML},
        {"<rss><channel><item></channel></rss>", UpdateErrorCode::feedNotXML},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry/></feed>", UpdateErrorCode::feedNotAppcast},
        {"<rss version=\"2.0\"/>", UpdateErrorCode::feedNotAppcast},
    };
    for (const Case& c : cases) {
        try {
            AppcastFeed::parse(c.text);
            // Reached when nothing was thrown. It records a failure without leaving the loop, so
            // the other texts are still tried.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), ErrorDomain::softwareUpdate);
            EXPECT_EQ(e.code(), static_cast<int>(c.code)) << c.text << ": " << e.description();
        }
    }
    // A channel without items is a valid feed that offers nothing.
    EXPECT_TRUE(AppcastFeed::parse("<rss><channel/></rss>").items().empty());
}

}  // namespace
}  // namespace orvane
