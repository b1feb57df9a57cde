/*
 * Turns the updater's signals into message boxes, at most one of them current. An offer is shown
 * whatever started the check, while the other two results are dropped unless the user asked. The
 * prompt is a child of the updater, so it can't outlive the reference it keeps.
 */
#include "UI/WhatsNew/UpdatePrompt.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "Controller/UpdaterController.h"

namespace orvane {

UpdatePrompt::UpdatePrompt(UpdaterController& updater, OpenPackage open)
    : QObject(&updater), updater_(updater), open_(std::move(open)) {
    // The fallback captures `this`, which is fine because the function is a member and goes with
    // the prompt.
    if (!open_) open_ = [this](const QString& file) { updater_.openPackage(file); };
    connect(&updater, &UpdaterController::updateOffered, this,
            [this](const QString& version, qlonglong, const QString& notes, const QString& file) {
                showOffer(version, notes, file);
            });
    connect(&updater, &UpdaterController::noUpdateAvailable, this, [this](bool userInitiated) {
        if (!userInitiated) return;
        showMessage(tr("You\u2019re up to date"),
                    tr("Orvane %1 is the newest version available.").arg(updater_.versionLabel()), false);
    });
    connect(&updater, &UpdaterController::updateCheckFailed, this, [this](const QString& message, bool userInitiated) {
        if (!userInitiated) return;
        showMessage(tr("The update check failed"), message, true);
    });
}

QString UpdatePrompt::plainNotes(const QString& html) {
    // Parsing to a document fragment and taking its plain text drops the markup, so tags never
    // reach the box.
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);  // where images stood
    return text.trimmed();
}

// Closes the current box and returns a new, still hidden one for the caller to fill and open. The
// box has no parent and deletes itself on close; `box_` is a QPointer, so it turns null by itself
// when the user closes the box.
QMessageBox* UpdatePrompt::replaceBox() {
    if (box_) box_->close();
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Software Update"));
    // Keeps Qt from guessing that a version or message containing tags is rich text.
    box->setTextFormat(Qt::PlainText);
    box_ = box;
    return box;
}

void UpdatePrompt::showOffer(const QString& version, const QString& notes, const QString& file) {
    QMessageBox* box = replaceBox();
    box->setIcon(QMessageBox::Information);
    box->setText(tr("Orvane %1 is available; you have %2.").arg(version, updater_.versionLabel()));
    box->setInformativeText(tr("Its signature is verified. Open the package to install it."));
    QString plain = plainNotes(notes);
    // Detailed text adds a button that unfolds it, so empty notes leave it out.
    if (!plain.isEmpty()) box->setDetailedText(plain);
    QPushButton* openButton = box->addButton(tr("Open Package"), QMessageBox::AcceptRole);
    box->addButton(tr("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(openButton);
    // `file` is captured by value because the click comes long after this call has returned.
    connect(openButton, &QPushButton::clicked, this, [this, file] { open_(file); });
    // open() shows the box modally but returns at once, so the event loop isn't blocked.
    box->open();
}

void UpdatePrompt::showMessage(const QString& title, const QString& text, bool warning) {
    QMessageBox* box = replaceBox();
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(title);
    box->setInformativeText(text);
    box->addButton(QMessageBox::Ok);
    box->open();
}

}  // namespace orvane
