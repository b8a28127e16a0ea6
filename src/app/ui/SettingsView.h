#pragma once

#include "ui/SettingsTab.h"

#include "model/Clock.h"

#include <QWidget>

#include <map>

class QStackedWidget;

namespace quorvane {

class AppModel;
class SettingsPage;
class SettingsTabBar;

// The settings window's content: the tab bar over the selected tab's page. It holds no state
// of its own beyond the selected tab; the pages show the model and write through its actions.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppModel& model, Clock clock, QWidget* parent = nullptr);

    void showTab(SettingsTab tab);
    SettingsTab selectedTab() const;
    SettingsPage* page(SettingsTab tab) const { return pages_.at(tab); }
    SettingsTabBar* tabBar() const { return tabBar_; }

private:
    void refresh();

    SettingsTabBar* tabBar_;
    QStackedWidget* stack_;
    std::map<SettingsTab, SettingsPage*> pages_;
};

} // namespace quorvane
