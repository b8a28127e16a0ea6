#pragma once

#include "ui/UiContext.h"

#include "health/Issue.h"

#include <QCoreApplication>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QSystemTrayIcon;

namespace quorvane {

class StatusPanel;

// The running application's interface over one model: the menu-bar item (a tray icon), the
// status panel and the windows, each opened by its identifier and created once.
class MenuBarApp : public QObject {
    Q_OBJECT
public:
    // `trayAvailable` false: no menu-bar item; the status panel is an ordinary window, shown
    // at once. `quit` ends the application (Quit, and closing that window).
    MenuBarApp(
        AppModel& model, Clock clock, bool trayAvailable,
        std::function<void()> quit = [] { QCoreApplication::quit(); }, QObject* parent = nullptr);
    ~MenuBarApp() override;

    // "settings", "history", "terms" or "privacy"; shown and raised if already open.
    QWidget* openWindow(const QString& identifier);
    StatusPanel& panel() { return *panel_; }
    QSystemTrayIcon* tray() const { return tray_; }
    // The menu a right-click on the menu-bar item opens; none without one.
    QMenu* trayMenu() const { return trayMenu_.get(); }
    // The level and appearance the tray icon was last drawn for.
    HealthLevel shownLevel() const { return shownLevel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateIcon(bool force);
    void togglePanel();
    void makeTrayMenu();

    UiContext context_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<StatusPanel> panel_;
    std::unique_ptr<QMenu> trayMenu_;
    std::map<QString, QPointer<QWidget>> windows_;
    HealthLevel shownLevel_ = HealthLevel::unknown;
    bool shownLightRing_ = false;
    bool drawn_ = false;
};

} // namespace quorvane
