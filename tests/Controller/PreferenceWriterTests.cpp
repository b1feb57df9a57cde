// Preferences are written by a thread of their own, a burst of changes in one write, and a
// write that fails says so.
#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Platform/PreferenceWriter.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

QString fileIn(const test::TempDir& dir, const char* name) { return QString::fromStdString((dir / name).string()); }

TEST(PreferenceWriter, TheGuiThreadNeverWritesAndABurstIsOneWrite) {
    test::TempDir dir;
    QSettings settings(fileIn(dir, "Orvane.conf"), QSettings::IniFormat);
    PreferenceWriter writer(settings);

    // QSettings would flush itself on the GUI thread once events are handled: held back.
    settings.setValue(QStringLiteral("first"), 1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(dir / "Orvane.conf")) << "written on the GUI thread";

    for (int i = 0; i < 50; ++i) {
        settings.setValue(QStringLiteral("key%1").arg(i), i);
        writer.requestSave();
    }
    writer.waitUntilSaved();
    const std::string written = test::readFile(dir / "Orvane.conf");
    EXPECT_NE(written.find("first=1"), std::string::npos) << written;
    EXPECT_NE(written.find("key49=49"), std::string::npos) << written;
    EXPECT_GE(writer.writeCount(), 1);
    EXPECT_LT(writer.writeCount(), 10) << "every change written on its own";
}

TEST(PreferenceWriter, AFailedWriteIsReportedWithWhatItMeans) {
    test::TempDir dir;
    test::writeFile(dir / "blocker", "a file where the preferences folder should be");
    QSettings settings(QString::fromStdString((dir / "blocker/Orvane.conf").string()), QSettings::IniFormat);
    PreferenceWriter writer(settings);
    std::optional<QString> failure;
    // Received on this thread, as the controller receives it: the writer emits on its own.
    QObject receiver;
    QObject::connect(&writer, &PreferenceWriter::saveFailed, &receiver, [&](const QString& text) { failure = text; });
    settings.setValue(QStringLiteral("selectedStationID"), QStringLiteral("jazz"));
    writer.requestSave();
    writer.waitUntilSaved();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!failure && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("will not be remembered"))) << failure->toStdString();
    EXPECT_TRUE(failure->contains(QString::fromStdString((dir / "blocker").string()))) << failure->toStdString();
}

}  // namespace
}  // namespace orvane
