/*
 * Top-level window that holds a SettingsView and follows tab requests from SettingsTabRequests in
 * two ways. While the window exists, it switches tabs through the live signal. When it appears, it
 * reads any pending tab in showEvent.
 */
#include "ui/SettingsWindow.h"
#include "ui/SettingsView.h"
#include "ui/Windows.h"

#include <QVBoxLayout>

namespace quorvane {

SettingsWindow::SettingsWindow(AppModel& model, Clock clock, QWidget* parent)
    : QWidget(parent, Qt::Window), view_(new SettingsView(model, std::move(clock), this)) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Quorvane Ombrel Settings"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Its pages scroll, so on a small screen the window is smaller rather than cut off.
    resizeToFit(*this, QSize(600, 680));
    closeOnEscapeAndCtrlW(*this);
    auto& requests = SettingsTabRequests::instance();
    connect(&requests, &SettingsTabRequests::showSettingsTab, this, [this](SettingsTab tab) {
        showTab(tab);
        // Cleared after switching, so showing the window later does not reapply this tab over a
        // choice the user made since.
        SettingsTabRequests::instance().clearPending();
    });
}

void SettingsWindow::showTab(SettingsTab tab) {
    view_->showTab(tab);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // takePending empties the request, so reopening the window keeps the current tab unless a new
    // request arrives.
    if (const auto pending = SettingsTabRequests::instance().takePending())
        showTab(*pending);
    QWidget::showEvent(event);
}

} // namespace quorvane
