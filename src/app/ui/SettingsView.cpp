/*
 * Builds one page per tab, each wrapped in a scroll area and stacked in allSettingsTabs order,
 * below the tab bar and a separator line. The stack index equals the tab's enum value, and showTab
 * relies on that. Any model change refreshes every page, including the hidden ones.
 */
#include "ui/SettingsView.h"
#include "ui/SettingsAlerts.h"
#include "ui/SettingsChecks.h"
#include "ui/SettingsGeneral.h"
#include "ui/SettingsPhone.h"
#include "ui/SettingsTabBar.h"

#include "model/AppModel.h"

#include <QFrame>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvane {

namespace {

SettingsPage* makePage(SettingsTab tab, AppModel& model, const Clock& clock) {
    switch (tab) {
    case SettingsTab::general:
        return new SettingsGeneralPage(model, clock);
    case SettingsTab::alerts:
        return new SettingsAlertsPage(model, clock);
    case SettingsTab::phone:
        return new SettingsPhonePage(model, clock);
    case SettingsTab::checks:
        return new SettingsChecksPage(model, clock);
    }
    return nullptr;
}

} // namespace

SettingsView::SettingsView(AppModel& model, Clock clock, QWidget* parent)
    : QWidget(parent), tabBar_(new SettingsTabBar(this)), stack_(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabBar_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(stack_, 1);
    for (SettingsTab tab : allSettingsTabs) {
        // Pages are created without a parent; setWidget reparents each one into its scroll area,
        // which then owns it.
        SettingsPage* page = makePage(tab, model, clock);
        page->setObjectName(QStringLiteral("page-") + QString::fromUtf8(identifier(tab)));
        auto* scroll = new QScrollArea(stack_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // Pages take the viewport's width and scroll only vertically.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        stack_->addWidget(scroll);
        pages_[tab] = page;
    }
    connect(tabBar_, &SettingsTabBar::tabSelected, this, &SettingsView::showTab);
    connect(&model, &AppModel::changed, this, &SettingsView::refresh);
}

void SettingsView::showTab(SettingsTab tab) {
    // Keeps the bar in step when the switch comes from outside; after a click this repeats the
    // bar's own selection harmlessly.
    tabBar_->select(tab);
    // The cast is valid only because pages were added in enum order 0 to 3; reordering either the
    // enum or the loop would show the wrong page.
    stack_->setCurrentIndex(static_cast<int>(tab));
}

SettingsTab SettingsView::selectedTab() const {
    return tabBar_->selected();
}

void SettingsView::refresh() {
    for (auto& [tab, page] : pages_)
        page->refresh();
}

} // namespace quorvane
