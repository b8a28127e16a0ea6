#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace quorvane {

// The settings window's tabs, in the tab bar's order.
enum class SettingsTab { general, alerts, phone, checks };

inline constexpr std::array<SettingsTab, 4> allSettingsTabs{
    SettingsTab::general, SettingsTab::alerts, SettingsTab::phone, SettingsTab::checks};

// "general", "alerts", "phone", "checks".
std::string_view identifier(SettingsTab tab);
std::optional<SettingsTab> settingsTabFromIdentifier(std::string_view identifier);
// "General", "Alerts", "Phone", "Checks".
QString title(SettingsTab tab);
// The symbol's name ("gearshape", "bell", "iphone", "checklist").
std::string_view symbolName(SettingsTab tab);

// Requests to show a tab of the settings window. The window may not exist yet when the status
// menu asks, so the request is also kept as `pending` until a window takes it.
class SettingsTabRequests : public QObject {
    Q_OBJECT
public:
    static SettingsTabRequests& instance();

    // Keeps `tab` as pending, then asks an open window to show it.
    void request(SettingsTab tab);
    // The pending tab, cleared as it is taken.
    std::optional<SettingsTab> takePending();
    const std::optional<SettingsTab>& pending() const { return pending_; }
    void clearPending() { pending_.reset(); }

signals:
    // "QuorvaneOmbrel.showSettingsTab"
    void showSettingsTab(quorvane::SettingsTab tab);

private:
    SettingsTabRequests() = default;
    std::optional<SettingsTab> pending_;
};

} // namespace quorvane
