// qmllint over the views, with the module Orvane.UI as the build describes it (its C++
// types and their properties), so a misspelt property, an unqualified name or an unknown
// type fails here rather than as a blank control at run time.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// One complaint from the report, with the file reduced to its bare name.
struct Finding {
    std::string file;
    int line = 0;
    std::string type;  // "warning", "info", "critical"
    std::string message;
};

// The number of files is kept beside the findings because an empty list alone cannot tell clean
// views from a run that checked nothing.
struct LintRun {
    int filesChecked = 0;
    std::vector<Finding> findings;
};

// Looks in the folder itself, not in subfolders. Directory order is unspecified, so the paths are
// sorted to keep runs and messages alike.
std::vector<fs::path> views(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".qml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

LintRun lint(const std::vector<fs::path>& files) {
    // The "-" after --json sends the report to standard output, where it is parsed from; -I adds
    // the build's module folder to the import path.
    std::vector<std::string> argv{ORVANE_QMLLINT, "--json", "-", "-I", (test::binaryDir() / "qml").string()};
    for (const fs::path& file : files) argv.push_back(file.string());
    const test::CommandResult result = test::runCommand(argv);
    LintRun run;
    // With exceptions turned off, malformed output comes back as a discarded value, handled just
    // below.
    const auto report = nlohmann::json::parse(result.out, nullptr, false);
    // The report decides, not the exit status, which only goes into the message. The run returned
    // here has zero files checked, so the count check in the caller fails too.
    if (report.is_discarded() || !report.contains("files")) {
        ADD_FAILURE() << "qmllint gave no report (status " << result.status << "): " << result.out;
        return run;
    }
    for (const auto& file : report["files"]) {
        ++run.filesChecked;
        for (const auto& warning : file["warnings"]) {
            run.findings.push_back({fs::path(file["filename"].get<std::string>()).filename().string(),
                                    warning.value("line", 0), warning.value("type", std::string()),
                                    warning.value("message", std::string())});
        }
    }
    return run;
}

std::string describe(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& f : findings) text += f.file + ":" + std::to_string(f.line) + ": " + f.type + ": " + f.message + "\n";
    return text;
}

// Infos count too: an unused import is as much a slip as a wrong name.
TEST(QmlLint, EveryViewPassesQmllint) {
    const std::vector<fs::path> files = views(test::sourceDir() / "app/Resources/qml");
    // Guards against a moved or emptied folder, where linting nothing would find nothing.
    ASSERT_GT(files.size(), 20u);
    const LintRun run = lint(files);
    EXPECT_EQ(run.filesChecked, static_cast<int>(files.size()));
    EXPECT_TRUE(run.findings.empty()) << describe(run.findings);
}

// The same check finds each kind of slip planted in a copy of the views.
TEST(QmlLint, FindsAPlantedSlipInAView) {
    // The text `before` must occur in the file word for word; its first occurrence becomes
    // `after`, and the finding is expected on the line where it starts.
    struct Case {
        const char* name;
        const char* file;
        const char* before;
        const char* after;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"misspelt model property", "PlayerPage.qml", "page.popover.sleepText", "page.popover.sleepTxt", "sleepTxt"},
        {"misspelt painted item property", "PopoverView.qml", "isDucked: root.popover.ducked",
         "isDuked: root.popover.ducked", "isDuked"},
        {"unqualified name", "MoodSection.qml", "visible: mood.popover.mode === \"Manual\"",
         "visible: popover.mode === \"Manual\"", "Unqualified access"},
        {"unknown type", "StationHeaderCard.qml", "LivePulseDot {", "LivePulseDots {", "LivePulseDots"},
        {"misspelt function in a binding", "MoodSection.qml", "track: mood.colors.faded(mood.colors.ink, 0.14)",
         "track: mood.colors.fade(mood.colors.ink, 0.14)", "fade"},
        {"model data read past the delegate", "StationsPage.qml", "text: row.modelData.name", "text: modelData.name",
         "Unqualified access"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps slips from piling up. The whole folder is copied because
        // views can use their neighbours as types, though only the changed one is linted.
        test::TempDir copy;
        for (const fs::path& file : views(test::sourceDir() / "app/Resources/qml")) {
            fs::copy_file(file, copy / file.filename().string());
        }
        const fs::path planted = copy / c.file;
        std::string text = test::readFile(planted);
        const auto at = text.find(c.before);
        // When a view is reworded, this stops the test with the stale snippet's name, before a
        // replace at npos could throw.
        ASSERT_NE(at, std::string::npos) << c.name << ": " << c.before << " is no longer in " << c.file;
        text.replace(at, std::string(c.before).size(), c.after);
        test::writeFile(planted, text);
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;

        const LintRun run = lint({planted});
        const bool found = std::any_of(run.findings.begin(), run.findings.end(), [&](const Finding& f) {
            // File, line, type and message must all match one finding, so an unrelated complaint
            // elsewhere cannot pass for the planted one.
            return f.file == c.file && f.line == line && f.type == "warning" &&
                   f.message.find(c.expected) != std::string::npos;
        });
        EXPECT_TRUE(found) << c.name << ": nothing about \"" << c.expected << "\" at " << c.file << ":" << line
                           << "\n" << describe(run.findings);
    }
}

}  // namespace
}  // namespace orvane
