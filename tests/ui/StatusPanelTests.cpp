#include "ui/MenuBarApp.h"
#include "ui/MenuContent.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusPanel.h"
#include "ui/TermsSheet.h"

#include "UiFixture.h"

#include <QCheckBox>
#include <QPushButton>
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

using StatusPanelTest = UiFixture;

TEST_F(StatusPanelTest, EscapeClosesAndKeyboardReachesTheControls) {
    launchWith(readingOf({failingDisk(1)}));
    StatusPanel panel(context(), true, [] { return QRect(); });
    panel.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // The keyboard starts on the first control.
    settle();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "quit");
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
