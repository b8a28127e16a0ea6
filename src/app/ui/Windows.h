#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quorvane {

// Room for a window manager's title bar and border, which are not known before a window is
// shown.
inline constexpr int windowFrameAllowance = 40;

// The screen area `window` opens on: its screen's, or the primary screen's.
QRect availableGeometry(const QWidget& window);

// Gives `window` the size `wanted`, made smaller where the screen is, title bar included.
void resizeToFit(QWidget& window, QSize wanted);

// Escape and Ctrl+W close `window`, as in the application's other windows.
void closeOnEscapeAndCtrlW(QWidget& window);

} // namespace quorvane
