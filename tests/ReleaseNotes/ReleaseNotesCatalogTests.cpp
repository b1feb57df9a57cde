/*
 * Holds the release notes to a fixed table and checks what is made from them: the list of unseen
 * releases, the HTML for the update feed and the output of the `release-notes` command. The
 * catalog's order, newest first, carries through the file: the tests compare by index, and the
 * command's output is compared with the catalog itself. The command tests start the real program
 * and read its output and exit status; the others call the functions directly.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using Kind = ReleaseHighlightKind;

// Reduces entries to their build numbers in the same order, so a wrong order fails a comparison as
// well as a wrong set.
std::vector<int> builds(const std::vector<ReleaseNoteEntry>& entries) {
    std::vector<int> out;
    for (const ReleaseNoteEntry& e : entries) out.push_back(e.build);
    return out;
}

// A new release has to be entered here too: the table fixes the number of releases, their order
// and the kind and symbol of each highlight. Titles and details are free to change as long as a
// detail is not empty.
TEST(ReleaseNotesCatalog, HoldsThePublishedBuildsNewestFirstWithTheirBadgesAndSymbols) {
    struct Expected {
        std::string version;
        int build;
        std::vector<std::pair<Kind, std::string>> highlights;
    };
    const std::vector<Expected> expected = {
        {"0.1.2",
         29,
         {{Kind::newFeature, "waveform"},
          {Kind::newFeature, "sparkles.rectangle.stack"},
          {Kind::improved, "menubar.rectangle"}}},
        {"0.1.1",
         28,
         {{Kind::newFeature, "music.note.list"},
          {Kind::improved, "slider.horizontal.3"},
          {Kind::improved, "sun.haze"},
          {Kind::fixed, "bolt.fill"}}},
        {"0.1.0",
         26,
         {{Kind::newFeature, "cpu"},
          {Kind::newFeature, "arrow.down.circle"},
          {Kind::newFeature, "radio"},
          {Kind::newFeature, "dial.medium"}}},
    };
    const auto& releases = ReleaseNotesCatalog::releases();
    // Fatal, because the loop indexes both lists by the same position; the check on the highlights
    // below is fatal for the same reason.
    ASSERT_EQ(releases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ReleaseNoteEntry& entry = releases[i];
        EXPECT_EQ(entry.version, expected[i].version);
        EXPECT_EQ(entry.build, expected[i].build);
        EXPECT_EQ(entry.date, "December 2026");
        ASSERT_EQ(entry.highlights.size(), expected[i].highlights.size()) << entry.version;
        for (std::size_t h = 0; h < entry.highlights.size(); ++h) {
            const ReleaseHighlight& highlight = entry.highlights[h];
            EXPECT_EQ(highlight.kind, expected[i].highlights[h].first) << highlight.title;
            EXPECT_EQ(highlight.symbol, expected[i].highlights[h].second);
            // The id is built from kind and title, so it changes with the title, and two
            // highlights of one release with the same kind and title would share it.
            EXPECT_EQ(highlight.id, std::string(rawValue(highlight.kind)) + "-" + highlight.title);
            EXPECT_FALSE(highlight.detail.empty());
        }
    }
}

// The notes describe this Linux build: no macOS technology, Apple hardware or third-party
// product names.
TEST(ReleaseNotesCatalog, NamesNoMacTechnologyOrThirdPartyProduct) {
    // The words are searched as plain substrings with case respected: "Mac" is also found in
    // "Machine", while "mac" passes.
    const char* foreign[] = {"AppKit", "CoreAudio", "Control Center", "Sparkle",     "Apple", "Mac",
                             "GPU",    "Slack",     "Braun",          "mx::compile", "MLX 0.",
                             // Words of the code and of another desktop, not of this one.
                             "StatusBarController", "Menu-Bar", "menu bar", "MLX", "\u2318"};
    for (const ReleaseNoteEntry& entry : ReleaseNotesCatalog::releases()) {
        // Only the headline, titles and details are searched, not the symbol names or dates.
        std::vector<std::string> texts = {entry.headline};
        for (const ReleaseHighlight& h : entry.highlights) {
            texts.push_back(h.title);
            texts.push_back(h.detail);
        }
        for (const std::string& text : texts) {
            for (const char* word : foreign) EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
        }
    }
}

TEST(ReleaseNotesCatalog, UnseenReleasesTakeTheRangeOrFallBackToTheNewest) {
    struct Case {
        int after, through;
        std::vector<int> expected;
    };
    // The range leaves out `after` and includes `through`. With builds 29, 28 and 26, {26, 29}
    // gives 29 and 28, and {25, 26} gives 26. If `through` is larger but no build lies between, as
    // in {29, 31} or {0, 1}, the newest is returned. If `through` is not larger, as in {29, 29} or
    // {30, 29}, the result is empty.
    const Case cases[] = {{26, 29, {29, 28}}, {0, 29, {29, 28, 26}}, {25, 26, {26}}, {28, 30, {29}},
                          {29, 31, {29}},     {29, 29, {}},          {30, 29, {}},   {0, 1, {29}}};
    for (const Case& c : cases) {
        EXPECT_EQ(builds(ReleaseNotesCatalog::unseenReleases(c.after, c.through)), c.expected)
            << c.after << " → " << c.through;
    }
    // An empty catalog has no newest release to fall back on, so even a valid range gives nothing.
    EXPECT_TRUE(ReleaseNotesCatalog::unseenReleases({}, 0, 29).empty());
}

TEST(ReleaseNotesCatalog, AppcastHTMLEscapesAmpersandsFirst) {
    // If '<' were replaced before '&', the ampersand of the new "&lt;" would be escaped again and
    // A<B would come out as A&amp;lt;B. The second highlight shows that input is taken as plain
    // text: an existing "&lt;" is escaped like any other ampersand.
    ReleaseNoteEntry entry{"1.0<b>",
                           40,
                           "May 2027",
                           "unused",
                           {{Kind::newFeature, "cpu", "A<B & C", "x > y && z"},
                            {Kind::fixed, "bolt.fill", "Already &lt; escaped", "plain"}}};
    EXPECT_EQ(ReleaseNotesCatalog::appcastHTML(entry),
              "<h2>What's New in Orvane 1.0&lt;b&gt;</h2>\n"
              "<ul>\n"
              "  <li><strong>A&lt;B &amp; C</strong> \u2014 x &gt; y &amp;&amp; z</li>\n"
              "  <li><strong>Already &amp;lt; escaped</strong> \u2014 plain</li>\n"
              "</ul>");
    // Without highlights the list tags remain, with nothing between them. The HTML ends without a
    // newline.
    EXPECT_EQ(ReleaseNotesCatalog::appcastHTML({"0.0.1", 1, "", "", {}}),
              "<h2>What's New in Orvane 0.0.1</h2>\n<ul>\n</ul>");
}

TEST(ReleaseNotesCommand, PrintsTheCatalogAsJsonNewestFirst) {
    test::CommandResult result = test::runOrvane({"release-notes"});
    ASSERT_EQ(result.status, 0) << result.out;
    nlohmann::json catalog = nlohmann::json::parse(result.out);
    const auto& releases = ReleaseNotesCatalog::releases();
    ASSERT_EQ(catalog.size(), releases.size());
    for (std::size_t i = 0; i < releases.size(); ++i) {
        EXPECT_EQ(catalog[i]["version"], releases[i].version);
        EXPECT_EQ(catalog[i]["build"], releases[i].build);
        EXPECT_EQ(catalog[i]["date"], releases[i].date);
        EXPECT_EQ(catalog[i]["headline"], releases[i].headline);
        ASSERT_EQ(catalog[i]["highlights"].size(), releases[i].highlights.size());
        // Takes for granted that every release has at least one highlight.
        const ReleaseHighlight& first = releases[i].highlights[0];
        // Compares the whole object, so an added or renamed key fails as well as a wrong value.
        EXPECT_EQ(catalog[i]["highlights"][0], (nlohmann::json{{"id", first.id},
                                                               {"kind", rawValue(first.kind)},
                                                               {"symbol", first.symbol},
                                                               {"title", first.title},
                                                               {"detail", first.detail}}));
    }
}

TEST(ReleaseNotesCommand, PrintsOneBuildAsFeedHTMLAndRefusesAnUnknownBuild) {
    test::CommandResult html = test::runOrvane({"release-notes", "--html", "28"});
    ASSERT_EQ(html.status, 0);
    // Index 1 is build 28, the second newest. The command adds the final newline that
    // `appcastHTML` leaves out.
    EXPECT_EQ(html.out, ReleaseNotesCatalog::appcastHTML(ReleaseNotesCatalog::releases()[1]) + "\n");

    // 27 lies between two published builds, so the command must look for an exact match and not
    // take the nearest one.
    test::CommandResult unknown = test::runOrvane({"release-notes", "--html", "27"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.out.find("No release notes for build 27"), std::string::npos) << unknown.out;
}

}  // namespace
}  // namespace orvane
