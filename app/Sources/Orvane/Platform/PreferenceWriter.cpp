/*
 * Moves the disk writes of a QSettings object onto a thread of its own. Each request is posted to
 * a Worker living on that thread, which gathers requests behind a single-shot timer, then syncs
 * its own QSettings and reports a failure through the owner's signal. The Worker creates and
 * destroys its timer and settings on the writer thread, so the owner reaches it only through
 * posted calls.
 */
#include "Platform/PreferenceWriter.h"

#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <memory>

#include "Platform/QSettingsPreferenceStore.h"

namespace orvane {

// Lives on the writer thread with a QSettings of its own over the same file.
class PreferenceWriter::Worker : public QObject {
public:
    Worker(PreferenceWriter& owner, QString fileName, QSettings::Format format)
        : owner_(owner), fileName_(std::move(fileName)), format_(format) {}

    // Starts the delay but never extends it, so steady changes cannot postpone a write: requests
    // at 0, 50 and 150 ms share the write at 200 ms, and one at 250 ms is written at 450 ms.
    void requestSave() {
        if (!timer_) {
            settings_ = std::make_unique<QSettings>(fileName_, format_);
            timer_ = std::make_unique<QTimer>();
            timer_->setSingleShot(true);
            timer_->setInterval(coalesceMilliseconds);
            QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { save(); });
        }
        if (!timer_->isActive()) timer_->start();
    }

    void save() {
        if (timer_) timer_->stop();
        if (!settings_) return;
        settings_->sync();
        owner_.writes_.fetch_add(1);
        if (settings_->status() != QSettings::NoError) {
            emit owner_.saveFailed(QSettingsPreferenceStore::saveFailureText(*settings_));
        }
    }

    // Runs a pending save at once, then drops the timer and settings here because a QTimer must be
    // stopped on its own thread. A later requestSave() builds both again.
    void finish() {
        if (timer_ && timer_->isActive()) save();
        timer_.reset();
        settings_.reset();
    }

private:
    PreferenceWriter& owner_;
    const QString fileName_;
    const QSettings::Format format_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<QTimer> timer_;
};

PreferenceWriter::PreferenceWriter(QSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    settings_.installEventFilter(this);
    worker_ = new Worker(*this, settings_.fileName(), settings_.format());
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("orvane-preferences"));
    thread_.start();
}

PreferenceWriter::~PreferenceWriter() {
    // This must come before quit(): the blocking call needs the writer's event loop, and calls
    // posted earlier run before it.
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->finish(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    settings_.removeEventFilter(this);
}

void PreferenceWriter::requestSave() {
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->requestSave(); }, Qt::QueuedConnection);
}

void PreferenceWriter::waitUntilSaved() {
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->finish(); }, Qt::BlockingQueuedConnection);
}

bool PreferenceWriter::eventFilter(QObject* watched, QEvent* event) {
    // QSettings flushes itself on this event, on its own (GUI) thread: the writer does it.
    if (watched == &settings_ && event->type() == QEvent::UpdateRequest) return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace orvane
