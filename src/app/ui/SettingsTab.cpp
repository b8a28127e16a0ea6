/*
 * Maps each settings tab to its stable identifier, its title and its symbol name, and keeps one
 * process-wide pending tab request. A request is stored before its signal is emitted, so a window
 * that opens later can still take it through takePending.
 */
#include "ui/SettingsTab.h"

namespace quorvane {

std::string_view identifier(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "general";
    case SettingsTab::alerts:
        return "alerts";
    case SettingsTab::phone:
        return "phone";
    case SettingsTab::checks:
        return "checks";
    }
    // Reached only for a value outside the enum, such as a cast integer; it falls back to the
    // first tab.
    return "general";
}

std::optional<SettingsTab> settingsTabFromIdentifier(std::string_view text) {
    // Linear search over the four tabs with an exact match, so "Phone" or an unknown text gives
    // nullopt.
    for (SettingsTab tab : allSettingsTabs)
        if (identifier(tab) == text)
            return tab;
    return std::nullopt;
}

QString title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::alerts:
        return QStringLiteral("Alerts");
    case SettingsTab::phone:
        return QStringLiteral("Phone");
    case SettingsTab::checks:
        return QStringLiteral("Checks");
    }
    return {};
}

std::string_view symbolName(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "gearshape";
    case SettingsTab::alerts:
        return "bell";
    case SettingsTab::phone:
        return "iphone";
    case SettingsTab::checks:
        return "checklist";
    }
    return "";
}

SettingsTabRequests& SettingsTabRequests::instance() {
    // Lives as long as the application; the main thread only.
    static SettingsTabRequests* requests = new SettingsTabRequests;
    return *requests;
}

void SettingsTabRequests::request(SettingsTab tab) {
    // Stored before the emit because a connected window clears the pending tab inside its slot;
    // emitting first would leave a stale tab behind for the next window that is shown.
    pending_ = tab;
    emit showSettingsTab(tab);
}

std::optional<SettingsTab> SettingsTabRequests::takePending() {
    // std::exchange hands back the old value and leaves nullopt, so a second call in a row returns
    // nothing.
    return std::exchange(pending_, std::nullopt);
}

} // namespace quorvane
