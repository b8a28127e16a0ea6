#include "ui/MenuBarApp.h"
#include "ui/MenuContent.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusPanel.h"
#include "ui/TermsSheet.h"

#include "UiFixture.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>

namespace quorvane::testing {
namespace {

struct PositionCase {
    const char* name;
    QRect anchor;
    QSize panel;
    QPoint expected;
};

class PanelPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PanelPositionTest, StaysOnTheAvailableScreen) {
    const QRect available(0, 25, 1440, 875); // a 25-point menu bar
    const PositionCase& c = GetParam();
    EXPECT_EQ(panelPosition(c.anchor, c.panel, available), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, PanelPositionTest,
    ::testing::Values(
        // Centred under the item, 4 points below the top of the available area.
        PositionCase{"centred", QRect(700, 0, 22, 22), QSize(360, 500), QPoint(531, 29)},
        // Near the right edge: 8 points from it; near the left edge: 8 points in.
        PositionCase{"rightEdge", QRect(1420, 0, 22, 22), QSize(360, 500), QPoint(1072, 29)},
        PositionCase{"leftEdge", QRect(2, 0, 22, 22), QSize(360, 500), QPoint(8, 29)},
        // No geometry: 12 points from the right edge.
        PositionCase{"noAnchor", QRect(), QSize(360, 500), QPoint(1068, 29)},
        // A tray at the bottom of the screen: above the item.
        PositionCase{"bottomTray", QRect(700, 878, 22, 22), QSize(360, 500), QPoint(531, 374)},
        // Taller than the screen: pinned to the top of the available area.
        PositionCase{"tooTall", QRect(700, 878, 22, 22), QSize(360, 2000), QPoint(531, 25)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelHeightLimit, FromThePanelsTopToTheFarEdge) {
    const QRect available(0, 25, 1024, 575); // a 600-point screen under a 25-point menu bar
    // Under an item at the top, or with none: 4 below the top, 8 above the bottom.
    EXPECT_EQ(panelHeightLimit(QRect(700, 0, 22, 22), available), 575 - 4 - 8);
    EXPECT_EQ(panelHeightLimit(QRect(), available), 575 - 4 - 8);
    // Above an item at the bottom: from the item up to the top of the available area.
    EXPECT_EQ(panelHeightLimit(QRect(700, 578, 22, 22), QRect(0, 0, 1024, 576)), 578 - 4);
    // Never less than a usable minimum.
    EXPECT_EQ(panelHeightLimit(QRect(), QRect(0, 0, 800, 60)), 120);
}

using StatusPanelTest = UiFixture;

// The panel and the window stay on the screen; with room enough nothing scrolls, so every
// button is in sight, and only a screen too small for the content brings the scroll bar.
TEST_F(StatusPanelTest, PanelIsAsTallAsItsContentUpToTheScreen) {
    launch();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        StatusPanel terms(context(), true, [] { return QRect(); });
        terms.showPanel();
        settle();
        auto* scroll = terms.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_TRUE(available.contains(terms.geometry()));
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(terms.width(), MenuContent::panelWidth);
        QPushButton* accept = terms.content()->termsSheet()->acceptButton();
        const QRect button(accept->mapTo(scroll->viewport(), QPoint(0, 0)), accept->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(button));
        saveBothPalettes(terms, "panel-terms-fitted");
    }

    // Eighty issues, all shown: taller than the screen, so the panel scrolls inside it.
    std::vector<BackupDestination> disks;
    for (int n = 0; n < 80; ++n)
        disks.push_back(failingDisk(n));
    model.reset();
    launchWith(readingOf(disks));
    for (const bool asPanel : {true, false}) {
        StatusPanel panel(context(), asPanel, [] { return QRect(); });
        panel.showPanel();
        named<QPushButton>(*panel.content(), "showMore")->click();
        settle();
        auto* scroll = panel.findChild<QScrollArea*>();
        EXPECT_TRUE(available.contains(panel.geometry())) << asPanel;
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << asPanel;
        EXPECT_EQ(scroll->viewport()->width(), MenuContent::panelWidth) << asPanel;
    }
}

TEST_F(StatusPanelTest, OpeningPutsNoButtonUnderTheKeyboard) {
    launch();
    {
        StatusPanel terms(context(), true, [] { return QRect(); });
        terms.showPanel();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&terms));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), terms.content()->termsSheet()->agreement());
        // Return on "Quit", reached with the keyboard, does not end the application.
        auto* quit = named<QPushButton>(terms, "termsQuit");
        quit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(quit, Qt::Key_Return);
        EXPECT_EQ(quits, 0);
    }
    model.reset();
    launchWith(readingOf({failingDisk(1)}));
    StatusPanel panel(context(), true, [] { return QRect(); });
    panel.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    settle();
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    const std::size_t checks = script->calls();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(QApplication::focusWidget(), key);
    settle();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(script->calls(), checks);
    EXPECT_TRUE(panel.isVisible());
    auto* quit = named<QPushButton>(panel, "quit");
    EXPECT_FALSE(quit->autoDefault() || quit->isDefault());
}

TEST_F(StatusPanelTest, EscapeClosesAndKeyboardReachesTheControls) {
    launchWith(readingOf({failingDisk(1)}));
    StatusPanel panel(context(), true, [] { return QRect(); });
    panel.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_LE(panel.width(), MenuContent::panelWidth + 30);
    saveScreenshot(panel, "panel-amber");

    // Tab walks through the controls; Return presses the one that has the keyboard.
    const auto focusName = [] {
        settle();
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused->objectName() : QString();
    };
    for (int tabs = 0; focusName() != "checkNow" && tabs < 40; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focusName(), "checkNow");
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitForChecks(checks, 1));
    // The rebuilt menu keeps the keyboard on the same control.
    EXPECT_EQ(focusName(), "checkNow");

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(StatusPanelTest, LosingFocusHidesExceptWhileTheTermsAreShown) {
    launch();
    StatusPanel panel(context(), true, [] { return QRect(); });
    panel.keepOpen = true;
    panel.showPanel();
    saveScreenshot(panel, "panel-terms");
    panel.windowDidResignKey();
    EXPECT_TRUE(panel.isVisible());

    TermsSheet* terms = panel.content()->termsSheet();
    terms->agreement()->click();
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    terms->acceptButton()->click();
    ASSERT_TRUE(waitForChecks(checks, 1));
    panel.windowDidResignKey();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.keepOpen);
}

TEST_F(StatusPanelTest, ModelRequestsOpenAndCloseThePanel) {
    launch();
    MenuBarApp app(
        *model, [this] { return now; }, true);
    EXPECT_FALSE(app.panel().isVisible());
    emit model->termsPanelRequested();
    EXPECT_TRUE(app.panel().isVisible());
    EXPECT_TRUE(app.panel().keepOpen);
    emit model->statusPanelCloseRequested();
    EXPECT_FALSE(app.panel().isVisible());
    emit model->statusPanelRequested();
    EXPECT_TRUE(app.panel().isVisible());
}

// Before a check has been applied nothing is known, so the icon claims nothing.
TEST_F(StatusPanelTest, TrayShowsNothingCheckedBeforeTheFirstCheck) {
    launch();
    MenuBarApp app(
        *model, [this] { return now; }, true, [this] { ++quits; });
    EXPECT_EQ(app.shownLevel(), HealthLevel::unknown);
    EXPECT_EQ(app.tray()->toolTip(), "Quorvane Ombrel: nothing checked yet");

    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    script->answer = [this](Date) { return readingOf({healthyDisk()}); };
    model->acceptTerms();
    ASSERT_TRUE(waitForChecks(checks, 1));
    EXPECT_EQ(app.shownLevel(), HealthLevel::green);
    EXPECT_EQ(app.tray()->toolTip(), "Quorvane Ombrel: backups look up to date");
}

TEST_F(StatusPanelTest, TrayMenuOpensChecksSettlesAndQuits) {
    launchWith(readingOf({healthyDisk()}));
    MenuBarApp app(
        *model, [this] { return now; }, true, [this] { ++quits; });
    ASSERT_EQ(app.tray()->contextMenu(), app.trayMenu());
    QStringList texts;
    for (QAction* action : app.trayMenu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Open", "Check Now", "Settings…", "Quit"}));
    const auto trigger = [&](const char* name) {
        app.trayMenu()->findChild<QAction*>(name)->trigger();
        settle();
    };
    trigger("open");
    EXPECT_TRUE(app.panel().isVisible());
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    trigger("checkNow");
    EXPECT_TRUE(waitForChecks(checks, 1));
    trigger("settings");
    EXPECT_TRUE(app.openWindow("settings")->isVisible());
    EXPECT_EQ(quits, 0);
    trigger("quit");
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusPanelTest, TrayShowsTheLevelAndItsLabel) {
    launchWith(readingOf({failingDisk(1)}));
    MenuBarApp app(
        *model, [this] { return now; }, true);
    EXPECT_EQ(app.shownLevel(), HealthLevel::amber);
    EXPECT_EQ(app.tray()->toolTip(), QString::fromStdString(model->iconAccessibilityLabel()));
    EXPECT_FALSE(app.tray()->icon().isNull());
}

TEST_F(StatusPanelTest, WithoutTrayThePanelIsAWindowOpenAtLaunch) {
    launchWith(readingOf({healthyDisk()}));
    MenuBarApp app(
        *model, [this] { return now; }, false);
    EXPECT_FALSE(app.tray());
    EXPECT_TRUE(app.panel().isVisible());
    EXPECT_FALSE(app.panel().windowFlags() & Qt::FramelessWindowHint);
    // Escape and losing focus leave the main window alone.
    QTest::keyClick(&app.panel(), Qt::Key_Escape);
    EXPECT_TRUE(app.panel().isVisible());
    emit model->statusPanelCloseRequested();
    EXPECT_TRUE(app.panel().isVisible());
}

// Without a menu-bar item the window is the only way back in: closing it quits, as Quit does.
// The panel of a menu-bar item only hides.
TEST_F(StatusPanelTest, ClosingTheWindowWithoutTrayQuits) {
    launchWith(readingOf({healthyDisk()}));
    for (const bool tray : {true, false}) {
        MenuBarApp app(
            *model, [this] { return now; }, tray, [this] { ++quits; });
        app.panel().showPanel();
        app.panel().close();
        EXPECT_FALSE(app.panel().isVisible());
        EXPECT_EQ(quits, tray ? 0 : 1) << tray;
    }
}

TEST_F(StatusPanelTest, WindowsOpenOnceByIdentifier) {
    launchWith(readingOf({healthyDisk()}));
    MenuBarApp app(
        *model, [this] { return now; }, true);
    const std::vector<std::pair<QString, QString>> windows{
        {"settings", "Quorvane Ombrel Settings"},
        {"history", "Backup History"},
        {"terms", "Licence Terms"},
        {"privacy", "Privacy Notice"},
    };
    for (const auto& [id, title] : windows) {
        QWidget* window = app.openWindow(id);
        ASSERT_TRUE(window) << id.toStdString();
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_TRUE(window->isVisible());
        window->close();
        EXPECT_EQ(app.openWindow(id), window);
        saveScreenshot(*window, "window-" + id);
    }
    EXPECT_FALSE(app.openWindow("nonsense"));
    EXPECT_TRUE(qobject_cast<SettingsWindow*>(app.openWindow("settings")));
}

} // namespace
} // namespace quorvane::testing
