// Writes the package metadata that follows the release notes: the AppStream <releases>
// element spliced into the metainfo template, and the Debian changelog. Both come from the
// one compiled-in catalog, so a software centre, `apt changelog` and the What's New window
// never disagree.
//
//   orvane-package-metadata metainfo TEMPLATE OUT VERSION BUILD
//   orvane-package-metadata changelog OUT VERSION BUILD MAINTAINER
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"

namespace {

using orvane::ReleaseNoteEntry;

const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// "December 2026" → the first of that month; anything else is a catalog fault.
std::chrono::year_month_day releaseDay(const std::string& text) {
    for (unsigned m = 0; m < 12; ++m) {
        const std::string name = monthNames[m];
        if (text.rfind(name + " ", 0) == 0) {
            const int year = std::stoi(text.substr(name.size() + 1));
            return std::chrono::year{year} / std::chrono::month{m + 1} / std::chrono::day{1};
        }
    }
    throw std::runtime_error("release date is not \"Month YYYY\": " + text);
}

std::string isoDate(const std::chrono::year_month_day& day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// The date form of a Debian changelog trailer (RFC 5322), at noon UTC.
std::string changelogDate(const std::chrono::year_month_day& day) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::chrono::weekday weekday{std::chrono::sys_days{day}};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %.3s %04d 12:00:00 +0000", weekdays[weekday.c_encoding()],
                  static_cast<unsigned>(day.day()), monthNames[static_cast<unsigned>(day.month()) - 1],
                  static_cast<int>(day.year()));
    return text;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The catalog, with an entry for the build being packaged when it has no notes of its own.
std::vector<ReleaseNoteEntry> releasesThrough(const std::string& version, int build) {
    std::vector<ReleaseNoteEntry> releases = orvane::ReleaseNotesCatalog::releases();
    if (releases.empty() || releases.front().build != build) {
        ReleaseNoteEntry current{version, build, releases.empty() ? "January 2027" : releases.front().date,
                                 "Build " + std::to_string(build) + ".", {}};
        releases.insert(releases.begin(), current);
    }
    return releases;
}

std::string appstreamReleases(const std::vector<ReleaseNoteEntry>& releases) {
    std::ostringstream out;
    out << "  <releases>\n";
    for (const ReleaseNoteEntry& r : releases) {
        out << "    <release version=\"" << xmlEscaped(r.version) << "\" date=\"" << isoDate(releaseDay(r.date))
            << "\">\n      <description>\n        <p>" << xmlEscaped(r.headline) << "</p>\n";
        if (!r.highlights.empty()) {
            out << "        <ul>\n";
            for (const auto& h : r.highlights) {
                out << "          <li>" << xmlEscaped(h.title + ": " + h.detail) << "</li>\n";
            }
            out << "        </ul>\n";
        }
        out << "      </description>\n    </release>\n";
    }
    out << "  </releases>";
    return out.str();
}

// A paragraph wrapped for a changelog bullet: "  * " then continuation lines of four spaces.
std::string bullet(const std::string& text) {
    std::istringstream words(text);
    std::string word, line = "  *", out;
    while (words >> word) {
        if (line.size() + 1 + word.size() > 78 && line.size() > 4) {
            out += line + "\n";
            line = "   ";
        }
        line += " " + word;
    }
    return out + line + "\n";
}

// The catalog keeps a release's month only, and a changelog needs each entry newer than the
// one before it: releases of one month count up from its first day, oldest first.
std::vector<std::chrono::year_month_day> changelogDays(const std::vector<ReleaseNoteEntry>& releases) {
    std::vector<std::chrono::year_month_day> days(releases.size());
    for (std::size_t i = releases.size(); i-- > 0;) {
        days[i] = releaseDay(releases[i].date);
        if (i + 1 < releases.size() && std::chrono::sys_days{days[i]} <= std::chrono::sys_days{days[i + 1]}) {
            days[i] = std::chrono::sys_days{days[i + 1]} + std::chrono::days{1};
        }
    }
    return days;
}

std::string debianChangelog(const std::vector<ReleaseNoteEntry>& releases, const std::string& maintainer) {
    std::ostringstream out;
    const std::vector<std::chrono::year_month_day> days = changelogDays(releases);
    for (std::size_t i = 0; i < releases.size(); ++i) {
        const ReleaseNoteEntry& r = releases[i];
        if (i > 0) out << "\n";
        out << "orvane (" << r.version << "-" << r.build << ") unstable; urgency=medium\n\n";
        out << bullet(r.headline);
        for (const auto& h : r.highlights) out << bullet(std::string(orvane::rawValue(h.kind)) + ": " + h.title + ".");
        out << "\n -- " << maintainer << "  " << changelogDate(days[i]) << "\n";
    }
    return out.str();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 5 && args[0] == "metainfo") {
            std::string text = readAll(args[1]);
            const std::string marker = "  <!-- releases -->";
            const auto at = text.find(marker);
            if (at == std::string::npos) throw std::runtime_error("the template has no " + marker);
            text.replace(at, marker.size(), appstreamReleases(releasesThrough(args[3], std::stoi(args[4]))));
            writeAll(args[2], text);
            return 0;
        }
        if (args.size() == 5 && args[0] == "changelog") {
            writeAll(args[1], debianChangelog(releasesThrough(args[2], std::stoi(args[3])), args[4]));
            return 0;
        }
        std::cerr << "usage: orvane-package-metadata metainfo TEMPLATE OUT VERSION BUILD\n"
                     "       orvane-package-metadata changelog OUT VERSION BUILD MAINTAINER\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "orvane-package-metadata: " << e.what() << "\n";
        return 1;
    }
}
