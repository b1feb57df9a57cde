#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QPropertyAnimation>
#include <QQuickView>
#include <QRect>

#include "UI/Popover/PopoverModel.h"

class QQmlEngine;

namespace orvane {
class UpdaterController;
}

namespace orvane::ui {

// The frameless panel that hosts PopoverView, anchored at the tray icon (or at the pointer
// when the tray cannot say where its icon is). It hides itself when it loses focus.
// GUI thread.
class PopoverWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr int kWidth = 316;
    static constexpr int kHeight = 438;

    // PopoverView gets the model as its property `popover` and `updater` (the software
    // update control, may be null) as `updater`; both outlive the window.
    explicit PopoverWindow(PopoverModel* model, UpdaterController* updater = nullptr);

    // What every view of the module needs from its engine: the module's import path, the
    // symbol images and the plain controls style.
    static void prepareEngine(QQmlEngine& engine);
    // Where the panel's top-left goes: centred under an icon in the top half of the screen,
    // above one in the bottom half, kept inside `available`; around `pointer` when `anchor`
    // is empty.
    static QPoint placement(const QRect& anchor, const QPoint& pointer, const QSize& size, const QRect& available);

    // Shows the panel at the anchor, on the player page, and gives it the keyboard.
    void present(const QRect& anchor);
    // Fades out (not with reduced motion), then hides; `shown()` is false from the start.
    void dismiss();
    bool shown() const { return isVisible() && !closing_; }
    // A click on the tray icon takes the focus from the panel before the click arrives;
    // this tells that click apart, so it closes the panel instead of opening it again.
    bool closedByFocusLossJustNow() const { return focusLoss_.isValid() && focusLoss_.elapsed() < 400; }

signals:
    void dismissed();

private:
    // Escape closes the popover, as it closes any panel that opened on demand.
    void keyPressEvent(QKeyEvent* event) override;
    void animateOpacity(double to);
    void finishClosing();

    PopoverModel* model_;
    QPropertyAnimation fade_;
    bool closing_ = false;
    bool wasActive_ = false;
    QElapsedTimer focusLoss_;
};

}  // namespace orvane::ui
