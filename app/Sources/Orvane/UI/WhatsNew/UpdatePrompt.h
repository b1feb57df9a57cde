#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace orvane {

class UpdaterController;

// Tells the user what a check found: a verified update with its notes and a button that opens
// the package with the desktop's handler; after a check the user started, also "up to date"
// or why the check was refused. Automatic checks stay quiet unless they find an update.
// Threads: GUI thread only; needs a QApplication.
class UpdatePrompt : public QObject {
    Q_OBJECT

public:
    using OpenPackage = std::function<void(const QString& file)>;

    // `open` defaults to the controller's `openPackage`.
    explicit UpdatePrompt(UpdaterController& updater, OpenPackage open = {});

    // The box on screen, if any (one at a time; a new result replaces it).
    QMessageBox* currentBox() const { return box_; }

    // The feed's HTML notes as plain text: nothing in them is rendered or fetched.
    static QString plainNotes(const QString& html);

private:
    void showOffer(const QString& version, const QString& notes, const QString& file);
    void showMessage(const QString& title, const QString& text, bool warning);
    QMessageBox* replaceBox();

    UpdaterController& updater_;
    OpenPackage open_;
    QPointer<QMessageBox> box_;
};

}  // namespace orvane
