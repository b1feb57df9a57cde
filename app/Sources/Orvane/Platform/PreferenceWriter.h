#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QThread>

#include <atomic>

namespace orvane {

// Writes a QSettings file off the GUI thread. The GUI thread keeps setting values on its
// own QSettings (in memory, at once) and calls `requestSave`; a writer thread then flushes
// every change made so far in one write, a moment later, however many came meanwhile, and
// reads QSettings::status(). Both QSettings objects share Qt's cached copy of the file, so
// the writer's flush carries the GUI's changes. The GUI object's own automatic flush is
// held back (it would write on the GUI thread); whatever is left is written when it goes.
//
// Threads: construct, `requestSave` and destroy on the thread that owns `settings`;
// `saveFailed` arrives there too.
class PreferenceWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int coalesceMilliseconds = 200;

    explicit PreferenceWriter(QSettings& settings, QObject* parent = nullptr);
    // Writes what is still pending, then ends the writer thread.
    ~PreferenceWriter() override;

    void requestSave();
    // Waits until every requested save has been written (for tests and the end of a run).
    void waitUntilSaved();
    // How many writes the thread made (coalescing shows as fewer writes than requests).
    int writeCount() const { return writes_.load(); }

signals:
    // A write failed: `text` says what it means for the user.
    void saveFailed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Worker;

    QSettings& settings_;
    QThread thread_;
    Worker* worker_ = nullptr;
    std::atomic<int> writes_{0};
};

}  // namespace orvane
