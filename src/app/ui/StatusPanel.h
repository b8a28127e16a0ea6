#pragma once

#include "ui/UiContext.h"

#include <QRect>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace quorvane {

class MenuContent;

// Where the panel's top-left corner goes. `anchor` is the menu-bar item's geometry (empty when
// unknown): the panel is centred under it, or above it when the item is at the bottom of the
// screen; with no anchor it sits at the top right. Always inside `available`.
QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& available);
// The tallest the panel can be when placed by `panelPosition`: from its top to the far edge of
// `available`, or, above an item at the bottom of the screen, from the item up.
int panelHeightLimit(const QRect& anchor, const QRect& available);

// The status menu in a window of its own. With a menu-bar item it is a frameless panel that
// hides when it loses focus (except while the terms are shown in it) and on Escape; without
// one it is an ordinary window, the application's main window, and closing it quits.
// Either way it is as tall as its content, and scrolls only when the screen is too small.
class StatusPanel : public QWidget {
    Q_OBJECT
public:
    StatusPanel(UiContext context, bool asPanel, std::function<QRect()> anchor,
                QWidget* parent = nullptr);

    // Sizes and places the panel, then brings it to the front with the keyboard in it.
    void showPanel();
    void closePanel();
    // Losing focus: stays only while `keepOpen` holds and the terms are not accepted.
    void windowDidResignKey();

    bool keepOpen = false;
    MenuContent* content() const { return content_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitToContent();
    void focusFirstControl();

    UiContext context_;
    bool asPanel_;
    std::function<QRect()> anchor_;
    QScrollArea* scroll_;
    MenuContent* content_;
};

} // namespace quorvane
