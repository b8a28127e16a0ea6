#include "ui/StatusPanel.h"
#include "ui/MenuContent.h"
#include "ui/TermsSheet.h"
#include "ui/Windows.h"

#include "model/AppModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {
constexpr int screenMargin = 8;
constexpr int cornerMargin = 12;
constexpr int gapBelowTop = 4;
constexpr int smallestHeight = 120;

bool anchorAtBottom(const QRect& anchor, const QRect& available) {
    return !anchor.isEmpty() &&
           anchor.y() + anchor.height() / 2 > available.y() + available.height() / 2;
}
} // namespace

QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& available) {
    const int right = available.x() + available.width();
    const int bottom = available.y() + available.height();
    int left = right - panel.width() - cornerMargin;
    int top = available.y() + gapBelowTop;
    if (!anchor.isEmpty()) {
        left = anchor.x() + anchor.width() / 2 - panel.width() / 2;
        left = std::max(left, available.x() + screenMargin);
        left = std::min(left, right - panel.width() - screenMargin);
        // A tray at the bottom of the screen opens the panel above its icon.
        if (anchorAtBottom(anchor, available))
            top = anchor.y() - gapBelowTop - panel.height();
    }
    left = std::max(left, available.x());
    top = std::clamp(top, available.y(), std::max(available.y(), bottom - panel.height()));
    return {left, top};
}

int panelHeightLimit(const QRect& anchor, const QRect& available) {
    const int bottom = available.y() + available.height();
    const int limit = anchorAtBottom(anchor, available)
                          ? std::min(anchor.y() - gapBelowTop, bottom) - available.y()
                          : bottom - screenMargin - (available.y() + gapBelowTop);
    return std::max(limit, smallestHeight);
}

StatusPanel::StatusPanel(UiContext context, bool asPanel, std::function<QRect()> anchor,
                         QWidget* parent)
    : QWidget(parent,
              asPanel ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint : Qt::Window),
      context_(std::move(context)), asPanel_(asPanel), anchor_(std::move(anchor)) {
    setObjectName(QStringLiteral("statusPanel"));
    setWindowTitle(QStringLiteral("Quorvane Ombrel"));
    setAccessibleName(QStringLiteral("Quorvane Ombrel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    content_ = new MenuContent(context_, scroll_);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
    connect(content_, &MenuContent::rebuilt, this, [this] {
        if (!isVisible())
            return;
        fitToContent();
        // Grown or shrunk, a panel above a bottom tray keeps its foot by the icon.
        if (asPanel_)
            move(panelPosition(anchor_ ? anchor_() : QRect(), size(), availableGeometry(*this)));
    });
    fitToContent();
}

void StatusPanel::fitToContent() {
    const QRect available = availableGeometry(*this);
    const int limit =
        asPanel_
            ? panelHeightLimit(anchor_ ? anchor_() : QRect(), available)
            : std::max(panelHeightLimit(QRect(), available) - windowFrameAllowance, smallestHeight);
    // Wrapped labels make the content taller than its size hint says; its height at the
    // panel's width is the one that shows every line.
    const int forWidth = content_->heightForWidth(MenuContent::panelWidth);
    const int wanted = forWidth > 0 ? forWidth : content_->sizeHint().height();
    const int height = std::min(wanted, limit);
    const int scrollBar = wanted > height ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    resize(MenuContent::panelWidth + scrollBar, std::max(height, smallestHeight));
}

void StatusPanel::showPanel() {
    content_->collapse();
    if (!context_.model.termsAccepted())
        keepOpen = true;
    fitToContent();
    const QRect available = availableGeometry(*this);
    if (asPanel_) {
        move(panelPosition(anchor_ ? anchor_() : QRect(), size(), available));
    } else if (!isVisible()) {
        // Centred, with its title bar on the screen and its bottom edge above the screen's.
        const int left = available.x() + std::max(0, (available.width() - width()) / 2);
        const int top =
            available.y() + std::max(0, (available.height() - windowFrameAllowance - height()) / 2);
        move(left, top);
    }
    show();
    raise();
    activateWindow();
    focusFirstControl();
}

void StatusPanel::focusFirstControl() {
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == this || isAncestorOf(focused)))
        return;
    // No button has the keyboard on opening, so a stray Return or Space presses nothing (Quit
    // least of all): the terms start on their check box, the status on the panel itself, from
    // where Tab reaches the controls.
    if (!context_.model.termsAccepted())
        content_->termsSheet()->agreement()->setFocus(Qt::TabFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void StatusPanel::closePanel() {
    keepOpen = false;
    hide();
}

void StatusPanel::windowDidResignKey() {
    if (keepOpen && !context_.model.termsAccepted())
        return;
    keepOpen = false;
    hide();
}

bool StatusPanel::event(QEvent* event) {
    if (asPanel_ && event->type() == QEvent::WindowDeactivate && isVisible())
        windowDidResignKey();
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        focusFirstControl();
    return handled;
}

void StatusPanel::closeEvent(QCloseEvent* event) {
    // Without a menu-bar item this window is the only way back into the application, so
    // closing it ends the application rather than leaving it running out of reach.
    QWidget::closeEvent(event);
    if (!asPanel_ && event->isAccepted())
        context_.quit();
}

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    if (asPanel_ && event->key() == Qt::Key_Escape) {
        closePanel();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
