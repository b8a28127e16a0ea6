#include "ui/StatusPanel.h"
#include "ui/MenuContent.h"

#include "model/AppModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {
constexpr int screenMargin = 8;
constexpr int cornerMargin = 12;
constexpr int gapBelowTop = 4;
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
        if (anchor.y() + anchor.height() / 2 > available.y() + available.height() / 2)
            top = anchor.y() - gapBelowTop - panel.height();
    }
    left = std::max(left, available.x());
    top = std::clamp(top, available.y(), std::max(available.y(), bottom - panel.height()));
    return {left, top};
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
        if (isVisible())
            fitToContent();
    });
    fitToContent();
}

void StatusPanel::fitToContent() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int wanted = content_->sizeHint().height();
    const int height = std::min(wanted, available.height() - 2 * screenMargin);
    const int scrollBar = wanted > height ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    resize(MenuContent::panelWidth + scrollBar, std::max(height, 120));
}

void StatusPanel::showPanel() {
    content_->collapse();
    if (!context_.model.termsAccepted())
        keepOpen = true;
    fitToContent();
    if (asPanel_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        move(panelPosition(anchor_ ? anchor_() : QRect(), size(), available));
    }
    show();
    raise();
    activateWindow();
    focusFirstControl();
}

void StatusPanel::focusFirstControl() {
    QWidget* focused = QApplication::focusWidget();
    if (focused && content_->isAncestorOf(focused))
        return;
    // The keyboard starts on the first control, so Tab, Space and Return work at once.
    for (QWidget* w = content_->nextInFocusChain(); w && w != content_; w = w->nextInFocusChain()) {
        if (content_->isAncestorOf(w) && w->isVisibleTo(content_) &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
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

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    if (asPanel_ && event->key() == Qt::Key_Escape) {
        closePanel();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
