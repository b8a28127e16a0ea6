/*
 * Sizes and closes the application's windows: the available area comes from the window's screen,
 * else the primary screen, else a fixed 1280 by 800 rectangle when Qt reports no screen at all.
 */
#include "ui/Windows.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

namespace quorvane {

QRect availableGeometry(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void resizeToFit(QWidget& window, QSize wanted) {
    const QRect available = availableGeometry(window);
    // Only the height loses windowFrameAllowance; e.g. wanted 900×1000 on an available 1440×900
    // gives 900×860.
    window.resize(std::min(wanted.width(), available.width()),
                  std::min(wanted.height(), available.height() - windowFrameAllowance));
}

void closeOnEscapeAndCtrlW(QWidget& window) {
    for (const QKeySequence& keys :
         {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, &window);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

} // namespace quorvane
