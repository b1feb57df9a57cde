#include "UI/Popover/PopoverWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QScreen>

#include <xcb/xcb.h>

#include "Controller/UpdaterController.h"
#include "UI/Painted/SymbolImageProvider.h"

namespace orvane::ui {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A panel that opens from the tray is no task of its own: window managers list a mapped
// top-level in the taskbar and the pager unless its _NET_WM_STATE asks otherwise. Qt has no
// flag for that, but keeps the states it finds on a window when it maps it, so they go on
// before each show (the window manager clears them on every hide).
void keepOffTaskbarAndPager(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || window.isVisible()) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t states[] = {internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()),
                        internAtom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

}  // namespace

void PopoverWindow::prepareEngine(QQmlEngine& engine) {
    // The views draw every control themselves; Basic keeps the rest plain and predictable.
    static const bool styled = [] {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    (void)styled;
    engine.addImportPath(QStringLiteral("qrc:/"));  // the module Orvane.UI sits at ":/Orvane/UI/"
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}

PopoverWindow::PopoverWindow(PopoverModel* model, UpdaterController* updater) : model_(model), fade_(this, "opacity") {
    fade_.setDuration(140);
    fade_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&fade_, &QPropertyAnimation::finished, this, [this] { finishClosing(); });
    prepareEngine(*engine());
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Orvane"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(kWidth, kHeight));
    setMaximumSize(QSize(kWidth, kHeight));
    resize(kWidth, kHeight);
    setInitialProperties({{QStringLiteral("popover"), QVariant::fromValue(model_)},
                          {QStringLiteral("updater"), QVariant::fromValue(updater)}});
    setSource(QUrl(QStringLiteral("qrc:/Orvane/UI/PopoverView.qml")));
    // Closing on focus loss also closes on a click in another window.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (isActive()) {
            wasActive_ = true;
        } else if (wasActive_ && isVisible()) {
            focusLoss_.start();
            dismiss();
        }
    });
}

QPoint PopoverWindow::placement(const QRect& anchor, const QPoint& pointer, const QSize& size, const QRect& available) {
    constexpr int kGap = 4;
    const QRect target = anchor.isEmpty() ? QRect(pointer, QSize(1, 1)) : anchor;
    // Centres from position and size: QRect::center() rounds half a pixel to the left.
    int x = target.x() + target.width() / 2 - size.width() / 2;
    const bool below = target.y() + target.height() / 2 < available.y() + available.height() / 2;
    int y = below ? target.bottom() + 1 + kGap : target.top() - kGap - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void PopoverWindow::present(const QRect& anchor) {
    model_->navigate(QStringLiteral("player"));
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor.isEmpty() ? pointer : anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    setPosition(placement(anchor, pointer, QSize(kWidth, kHeight), available));
    wasActive_ = false;
    closing_ = false;
    fade_.stop();
    model_->setLive(true);  // the views catch up before the first frame
    keepOffTaskbarAndPager(*this);
    // Fades in where a compositor honours window opacity; elsewhere it simply appears.
    setOpacity(model_->reduceMotion() ? 1.0 : 0.0);
    show();
    raise();
    requestActivate();
    if (!model_->reduceMotion()) animateOpacity(1.0);
}

void PopoverWindow::dismiss() {
    if (!isVisible() || closing_) return;
    wasActive_ = false;
    closing_ = true;
    emit dismissed();
    if (model_->reduceMotion()) {
        finishClosing();
    } else {
        animateOpacity(0.0);
    }
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        dismiss();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PopoverWindow::animateOpacity(double to) {
    fade_.stop();
    fade_.setStartValue(opacity());
    fade_.setEndValue(to);
    fade_.start();
}

void PopoverWindow::finishClosing() {
    if (!closing_) return;
    closing_ = false;
    hide();
    setOpacity(1.0);
    model_->setLive(false);
}

}  // namespace orvane::ui
