/*
 * Holds the release notes as a fixed table, picks the entries a user has not seen between two
 * builds, and renders one entry as HTML. The table is built once and handed out by reference,
 * while selections are returned as copies. Selection depends on the table's order: results keep
 * it, and the fallback takes the first entry as the newest. Rendering passes each inserted text
 * through escapeHTML before placing it between tags.
 */
#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"

namespace orvane {

// These words also start each highlight's id, so changing one changes the ids built from it. The
// return after the switch covers a value outside the enumerators.
const char* rawValue(ReleaseHighlightKind kind) {
    switch (kind) {
        case ReleaseHighlightKind::newFeature: return "New";
        case ReleaseHighlightKind::improved: return "Improved";
        case ReleaseHighlightKind::fixed: return "Fixed";
    }
    return "New";
}

// Members are initialised in the order the struct declares them, and id comes first, so it copies
// the title parameter before that is moved from. Declaring id after title would build it from an
// emptied string. A fixed highlight titled "Tray" gets the id "Fixed-Tray".
ReleaseHighlight::ReleaseHighlight(ReleaseHighlightKind kind, std::string symbol, std::string title, std::string detail)
    : id(std::string(rawValue(kind)) + "-" + title),
      kind(kind),
      symbol(std::move(symbol)),
      title(std::move(title)),
      detail(std::move(detail)) {}

namespace ReleaseNotesCatalog {

namespace {

using Kind = ReleaseHighlightKind;

// A new release goes at the top, with a build number above the ones below it. Nothing sorts the
// list later, and unseenReleases treats the first entry as the latest. Gaps are fine: build 27 has
// no entry here.
std::vector<ReleaseNoteEntry> makeCatalog() {
    return {
        {"0.1.2",
         29,
         "December 2026",
         "Live 5-band audio waveform meter, a quicker tray popover, and built-in What\u2019s New "
         "release notes.",
         {
             {Kind::newFeature, "waveform", "Realtime 5-Band Audio Meter",
              "Added a zero-allocation PulseAudio 5-band spectral RMS meter driving the live popover waveform "
              "across bass, low-mid, body, presence, and air."},
             {Kind::newFeature, "sparkles.rectangle.stack", "What\u2019s New & Release Notes",
              "Orvane now shows a brief summary once after each update, and you can revisit full release notes "
              "anytime from the popover or Details."},
             {Kind::improved, "menubar.rectangle", "Snappier Tray Popover",
              "The popover now belongs to the tray icon itself: it closes cleanly when you click elsewhere, and "
              "Release Notes or Updates take the focus at once when you open them."},
         }},
        {"0.1.1",
         28,
         "December 2026",
         "In-key harmonic progressions, studio warmth mastering, calmer context adaptation, and faster "
         "generation.",
         {
             {Kind::newFeature, "music.note.list", "Voice-Led In-Key Harmony",
              "Native 128-pitch harmonic conductor guides every station through smooth, voice-led Major, Minor, "
              "Dorian, and Lydian progressions with organic phrase breathing and dynamic mood-driven chord pacing "
              "(toggleable in Details, plus a one-click Shift Key control)."},
             {Kind::improved, "slider.horizontal.3", "Studio Warmth Mastering",
              "Added a 32 Hz sub-rumble filter and mood-adaptive ~9.5 kHz warmth shelf so neural audio sits "
              "smoothly behind deep work without high-frequency fizz."},
             {Kind::improved, "sun.haze", "Calmer Context Adaptation",
              "Event-driven 4-minute app-dwell smoothing prevents brief chat/browser checks from interrupting "
              "flow, seasonal dusk curves track real daylight, and sleep/lock auto-pause saves CPU and battery "
              "when you step away."},
             {Kind::fixed, "bolt.fill", "Faster, Rock-Solid Music Engine",
              "Added compiled step-function graphs (~20\u201330% faster generation) and fixed a thread-stream "
              "error in the array runtime when switching between Small and Base models."},
         }},
        {"0.1.0",
         26,
         "December 2026",
         "First public release: native on-device Magenta RealTime 2 ambient radio for Linux desktop PCs.",
         {
             {Kind::newFeature, "cpu", "Native On-Device Music Engine",
              "The model runs completely on your own machine inside one native tray application, with no "
              "separate server or setup."},
             {Kind::newFeature, "arrow.down.circle", "Compact 442 MB Default Model",
              "Downloads the 230M mrt2_small model on first launch (with an optional 2.6 GB mrt2_base toggle in "
              "Details for more powerful desktop PCs)."},
             {Kind::newFeature, "radio", "Six Adaptive Stations",
              "Warm Analog, Lo-Fi Hip Hop, Jazz, Classical, Ambient, and Acoustic, steered by frontmost app, "
              "calendar density, and time of day."},
             {Kind::newFeature, "dial.medium", "Daily-Driver Linux Desktop Polish",
              "Vintage hi-fi-inspired FM tuner popover, hardware media keys, MPRIS Now Playing artwork, "
              "PulseAudio mic auto-ducking on calls, and signed appcast auto-updates."},
         }},
    };
}

}  // namespace

// The local static is built on the first call, which C++ guarantees happens once even with several
// threads calling. The returned reference stays valid until the program exits.
const std::vector<ReleaseNoteEntry>& releases() {
    static const std::vector<ReleaseNoteEntry> catalog = makeCatalog();
    return catalog;
}

std::vector<ReleaseNoteEntry> unseenReleases(int after, int through) {
    return unseenReleases(releases(), after, through);
}

// Filters in catalog order, so newest-first input gives newest-first output. With builds 29, 28
// and 26, after 26 and through 29 selects 29 and 28: the lower bound is excluded, the upper one
// included.
std::vector<ReleaseNoteEntry> unseenReleases(const std::vector<ReleaseNoteEntry>& catalog, int after, int through) {
    std::vector<ReleaseNoteEntry> unseen;
    for (const ReleaseNoteEntry& entry : catalog) {
        if (entry.build > after && entry.build <= through) unseen.push_back(entry);
    }
    // An empty result stands for an empty catalog, a relaunch of the same build or a downgrade;
    // testing for the empty catalog also protects front() below. Otherwise the build moved forward
    // without notes in its range: after 29 and through 30 matches nothing, so the entry for 29 is
    // returned.
    if (!unseen.empty() || catalog.empty() || after >= through) return unseen;
    return {catalog.front()};
}

// A single pass over the input never looks at what it has added, so the "&" of an inserted entity
// is not escaped again: "a<b & c" becomes "a&lt;b &amp; c". Quotes pass unchanged, so the result
// suits text between tags, not attribute values. Bytes of multi-byte UTF-8 characters never equal
// these three and are copied as they are.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Only the version and the highlights' titles and details appear; headline and date are left out.
// An entry without highlights gives a heading and an empty list.
std::string appcastHTML(const ReleaseNoteEntry& entry) {
    std::string html = "<h2>What's New in Orvane " + escapeHTML(entry.version) + "</h2>\n<ul>\n";
    for (const ReleaseHighlight& h : entry.highlights) {
        html += "  <li><strong>" + escapeHTML(h.title) + "</strong> \u2014 " + escapeHTML(h.detail) + "</li>\n";
    }
    return html + "</ul>";
}

}  // namespace ReleaseNotesCatalog

}  // namespace orvane
