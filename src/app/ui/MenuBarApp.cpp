/*
 * Owns the visible parts of the application: an optional tray icon with its right-click menu, one
 * StatusPanel, and the other windows. openWindow() creates each window on first request by
 * identifier, and afterwards only shows and raises it. Model signals drive the rest: changes
 * redraw the icon, and requests open, close or keep open the panel, or hand a URL to the desktop.
 * An application-wide event filter catches palette changes so the icon's ring follows a light or
 * dark theme. Without a tray the panel is shown at once and is never closed on request.
 */
#include "ui/MenuBarApp.h"

#include "ui/HistoryView.h"
#include "ui/LegalDocView.h"
#include "ui/MenuBarIcon.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusPanel.h"

#include "model/AppModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSystemTrayIcon>
#include <QUrl>

namespace quorvane {

MenuBarApp::MenuBarApp(AppModel& model, Clock clock, bool trayAvailable, std::function<void()> quit,
                       QObject* parent)
    : QObject(parent), context_{model, std::move(clock),
                                [this](const QString& id) { openWindow(id); }, std::move(quit)} {
    if (trayAvailable) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        togglePanel();
                });
        makeTrayMenu();
    }
    // A plain pointer copy for the geometry callback. It is null without a tray, and the callback
    // then gives an empty rectangle.
    QSystemTrayIcon* tray = tray_;
    panel_ = std::make_unique<StatusPanel>(context_, trayAvailable,
                                           [tray] { return tray ? tray->geometry() : QRect(); });
    // Forced, so the first icon is drawn before any model change.
    updateIcon(true);
    if (tray_)
        tray_->show();
    // Needed to see application palette changes; the destructor removes the filter.
    qApp->installEventFilter(this);

    connect(&model, &AppModel::changed, this, [this] { updateIcon(false); });
    connect(&model, &AppModel::statusPanelRequested, this, [this] { panel_->showPanel(); });
    // Download pages, the restore test's folder: the desktop's own handler opens them.
    connect(&model, &AppModel::urlOpenRequested, this,
            [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    connect(&model, &AppModel::termsPanelRequested, this, [this] {
        panel_->keepOpen = true;
        panel_->showPanel();
    });
    connect(&model, &AppModel::statusPanelCloseRequested, this, [this] {
        // Without a menu-bar item the panel is the main window and stays.
        if (tray_)
            panel_->closePanel();
    });
    if (!tray_)
        panel_->showPanel();
}

MenuBarApp::~MenuBarApp() {
    qApp->removeEventFilter(this);
    // The windows are created without a parent, so they are deleted here. Any entry already
    // destroyed elsewhere holds null, and deleting null does nothing.
    for (auto& [id, window] : windows_)
        delete window.data();
}

// A right-click gives the essentials as a menu, for desktops whose trays open only menus.
void MenuBarApp::makeTrayMenu() {
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->setAccessibleName(QStringLiteral("Quorvane Ombrel"));
    AppModel& model = context_.model;
    // Adds a named menu entry whose triggered slot is tied to this object.
    const auto add = [this](const QString& text, const char* name, auto&& action) {
        QAction* item = trayMenu_->addAction(text);
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this, action);
    };
    add(QStringLiteral("Open"), "open", [this] { panel_->showPanel(); });
    add(QStringLiteral("Check Now"), "checkNow", [&model] { model.refresh(); });
    add(QStringLiteral("Settings…"), "settings",
        [this] { openWindow(QStringLiteral("settings")); });
    trayMenu_->addSeparator();
    add(QStringLiteral("Quit"), "quit", [quit = context_.quit] { quit(); });
    // The tray icon does not take the menu over; trayMenu_ keeps owning it.
    tray_->setContextMenu(trayMenu_.get());
}

void MenuBarApp::togglePanel() {
    if (panel_->isVisible())
        panel_->closePanel();
    else
        panel_->showPanel();
}

void MenuBarApp::updateIcon(bool force) {
    const HealthLevel level = context_.model.iconLevel();
    const bool lightRing = prefersLightRing(QApplication::palette());
    const QString label = QString::fromStdString(context_.model.iconAccessibilityLabel());
    // The tooltip follows the model's label on every call, but is set only when the text differs.
    if (tray_ && tray_->toolTip() != label)
        tray_->setToolTip(label);
    // Skips redrawing when the level and ring shade match the last drawn icon; drawn_ makes the
    // first call draw whatever the cached values are.
    if (!force && drawn_ && level == shownLevel_ && lightRing == shownLightRing_)
        return;
    shownLevel_ = level;
    shownLightRing_ = lightRing;
    drawn_ = true;
    const QIcon icon = menuBarIconSet(level, lightRing);
    if (tray_)
        tray_->setIcon(icon);
    // The panel's window icon is kept in step with the tray's.
    panel_->setWindowIcon(icon);
}

bool MenuBarApp::eventFilter(QObject* watched, QEvent* event) {
    // The palette can switch between light and dark, which may change the ring colour.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateIcon(false);
    return QObject::eventFilter(watched, event);
}

QWidget* MenuBarApp::openWindow(const QString& identifier) {
    // operator[] inserts a null entry for a new identifier, which is why the unknown branch erases
    // it again.
    QPointer<QWidget>& window = windows_[identifier];
    // A QPointer turns null when its window is destroyed, so a destroyed window is created anew
    // here.
    if (!window) {
        if (identifier == QLatin1String("history")) {
            window = new HistoryView(context_);
        } else if (identifier == QLatin1String("terms")) {
            window = new LegalDocView(QStringLiteral("Licence Terms"), context_.model.mac().kind);
        } else if (identifier == QLatin1String("privacy")) {
            window = new LegalDocView(QStringLiteral("Privacy Notice"), context_.model.mac().kind);
        } else if (identifier == QLatin1String("settings")) {
            window = new SettingsWindow(context_.model, context_.clock);
        } else {
            windows_.erase(identifier);
            return nullptr;
        }
        // The identifier also becomes the window's object name, so the window can be found by it.
        window->setObjectName(identifier);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace quorvane
