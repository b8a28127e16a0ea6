// The windows on a screen lower than they want: each fits, title bar and all, and scrolls
// inside rather than running off the bottom edge.
#include "SettingsFixture.h"

#include "ui/MenuContent.h"
#include "ui/SettingsView.h"
#include "ui/StatusPanel.h"
#include "ui/TermsSheet.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace quorvane::testing {
namespace {

QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

using SmallScreenTest = SettingsWindowTest;

TEST_F(SmallScreenTest, SettingsWindowFitsAndItsPagesScroll) {
    ASSERT_EQ(available().height(), 600);
    launchWith(readingOf({healthyDisk()}));
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(available().contains(window->frameGeometry()));
    window->showTab(SettingsTab::checks);
    settle();
    auto* page = window->view().page(SettingsTab::checks);
    auto* scroll = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget());
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    saveScreenshot(*window, "small-screen-settings-checks");
}

// The status panel, without a tray (an ordinary window) and as a panel, with more issues than
// the screen holds.
TEST_F(SmallScreenTest, StatusWindowAndPanelStayOnTheScreen) {
    std::vector<BackupDestination> disks;
    for (int n = 0; n < 12; ++n)
        disks.push_back(failingDisk(n));
    launchWith(readingOf(disks));
    for (const bool asPanel : {false, true}) {
        StatusPanel panel(context(), asPanel, [] { return QRect(); });
        panel.showPanel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        named<QPushButton>(*panel.content(), "showMore")->click();
        settle();
        EXPECT_TRUE(available().contains(panel.frameGeometry()))
            << asPanel << " " << panel.frameGeometry().bottom();
        saveScreenshot(panel, asPanel ? "small-screen-panel" : "small-screen-window");
    }
}

// The terms fit on the small screen with "Accept and Continue" in sight.
TEST_F(SmallScreenTest, TermsShowTheirButtons) {
    launch();
    StatusPanel panel(context(), true, [] { return QRect(); });
    panel.showPanel();
    settle();
    auto* scroll = panel.findChild<QScrollArea*>();
    QPushButton* accept = panel.content()->termsSheet()->acceptButton();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    const QRect button(accept->mapTo(scroll->viewport(), QPoint(0, 0)), accept->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(button));
    EXPECT_TRUE(available().contains(panel.frameGeometry()));
}

} // namespace
} // namespace quorvane::testing
