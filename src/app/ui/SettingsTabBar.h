#pragma once

#include "ui/SettingsTab.h"

#include <QIcon>
#include <QWidget>

#include <map>

class QToolButton;

namespace quorvane {

// A symbol by its name: the desktop theme's icon for it, or a drawn one in `colour` when the
// theme has none (and always for "bell" and the others on a desktop without a theme).
QIcon settingsSymbol(std::string_view symbol, const QColor& colour);

// One button per tab, symbol above title; the selected tab's button is highlighted.
class SettingsTabBar : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabBar(QWidget* parent = nullptr);

    void select(SettingsTab tab);
    SettingsTab selected() const { return selected_; }
    QToolButton* button(SettingsTab tab) const { return buttons_.at(tab); }

signals:
    // The user pressed a tab's button.
    void tabSelected(quorvane::SettingsTab tab);

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawIcons();

    std::map<SettingsTab, QToolButton*> buttons_;
    SettingsTab selected_ = SettingsTab::general;
};

} // namespace quorvane
