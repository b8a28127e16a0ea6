// The settings window: its tabs and how it is opened on one, the bound controls, and each tab
// drawn for the sample Mac and for a fresh installation.
#include "SettingsFixture.h"
#include "support/SampleMacCopy.h"

#include "ui/SettingsAlerts.h"
#include "ui/SettingsPage.h"
#include "ui/SettingsTabBar.h"
#include "ui/SettingsView.h"
#include "ui/SettingsWindow.h"

#include "cycle/CheckReading.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <cstdio>

namespace quorvane::testing {
namespace {

TEST(SettingsTab, IdentifiersTitlesAndSymbolsInOrder) {
    const std::vector<std::tuple<SettingsTab, std::string, QString, std::string>> rows{
        {SettingsTab::general, "general", "General", "gearshape"},
        {SettingsTab::alerts, "alerts", "Alerts", "bell"},
        {SettingsTab::phone, "phone", "Phone", "iphone"},
        {SettingsTab::checks, "checks", "Checks", "checklist"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [tab, id, name, symbol] = rows[i];
        EXPECT_EQ(allSettingsTabs[i], tab);
        EXPECT_EQ(identifier(tab), id);
        EXPECT_EQ(settingsTabFromIdentifier(id), tab);
        EXPECT_EQ(title(tab), name);
        EXPECT_EQ(symbolName(tab), symbol);
        EXPECT_FALSE(settingsSymbol(symbol, Qt::black).isNull()) << symbol;
    }
    EXPECT_EQ(settingsTabFromIdentifier("General"), std::nullopt);
}

TEST_F(SettingsWindowTest, OpensOnTheRequestedTabWhetherOpenOrNot) {
    launchWith(readingOf({healthyDisk()}));
    // Asked for while there is no window: the window takes it when it appears.
    SettingsTabRequests::instance().request(SettingsTab::checks);
    SettingsWindow& shown = open();
    EXPECT_EQ(shown.windowTitle(), "Quorvane Ombrel Settings");
    EXPECT_EQ(shown.view().selectedTab(), SettingsTab::checks);
    EXPECT_EQ(SettingsTabRequests::instance().pending(), std::nullopt);
    EXPECT_TRUE(shown.view().tabBar()->button(SettingsTab::checks)->isChecked());

    // Asked for while open: it switches at once and nothing stays pending.
    SettingsTabRequests::instance().request(SettingsTab::phone);
    EXPECT_EQ(shown.view().selectedTab(), SettingsTab::phone);
    EXPECT_EQ(SettingsTabRequests::instance().pending(), std::nullopt);

    // The tab bar by keyboard: Space presses the focused tab's button.
    QToolButton* alerts = shown.view().tabBar()->button(SettingsTab::alerts);
    alerts->setFocus();
    QTest::keyClick(alerts, Qt::Key_Space);
    EXPECT_EQ(shown.view().selectedTab(), SettingsTab::alerts);
    expectPlainAndNamed(shown);
}

TEST_F(SettingsWindowTest, EveryBoundControlSavesItsKeyAndChecks) {
    launchWith(readingOf({healthyDisk()}));
    open();
    struct Row {
        const char* control;
        std::function<void(QWidget*)> change;
        std::function<bool(const WatchPreferences&)> saved;
    };
    auto click = [](QWidget* w) { static_cast<QAbstractButton*>(w)->click(); };
    auto pick = [](int index) {
        return [index](QWidget* w) {
            auto* box = static_cast<QComboBox*>(w);
            box->setCurrentIndex(index);
            emit box->activated(index);
        };
    };
    const std::vector<Row> rows{
        {"autoCheckUpdates", click, [](auto& p) { return p.autoCheckUpdates == false; }},
        {"dailyDigest", click, [](auto& p) { return p.dailyDigest; }},
        {"weeklySummary", click, [](auto& p) { return p.weeklySummaryOn == true; }},
        {"notifyWhenFixed", click, [](auto& p) { return !p.notifyWhenFixed; }},
        {"includeNames", click, [](auto& p) { return p.offMacIncludeNames == true; }},
        {"pushoverOn", click, [](auto& p) { return p.pushoverOn == true; }},
        {"nasCheckOn", click, [](auto& p) { return p.nasCheckOn; }},
        {"repeatHours", pick(3), [](auto& p) { return p.repeatHours == 0; }},
        {"repeatHours", pick(0), [](auto& p) { return p.repeatHours == 6; }},
        {"nearlyFull", pick(2), [](auto& p) { return p.nearlyFull == 0.95; }},
        {"profile", pick(2), [](auto& p) { return p.profile == UsageProfile::weekly; }},
        {"overdueDays", [](QWidget* w) { static_cast<QSpinBox*>(w)->stepUp(); },
         [](auto& p) { return p.overdueDays == 11; }},
    };
    for (const Row& row : rows) {
        QWidget* widget = control<QWidget>(row.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(savesAndChecks([&] { row.change(widget); })) << row.control;
        EXPECT_TRUE(row.saved(savedPrefs())) << row.control;
        EXPECT_TRUE(row.saved(model->prefs())) << row.control;
    }
}

TEST_F(SettingsWindowTest, LaptopProfileMovesTheStepperWhichThenKeepsTheProfile) {
    launchWith(readingOf({healthyDisk()}));
    open();
    auto* profile = control<QComboBox>("profile");
    auto* days = control<QSpinBox>("overdueDays");
    EXPECT_EQ(days->accessibleName(), overdueSentence(days->value()));
    profile->setCurrentIndex(1);
    emit profile->activated(1);
    settle();
    EXPECT_EQ(days->value(), 7);
    EXPECT_EQ(savedPrefs().profile, UsageProfile::laptop);
    days->setValue(1);
    settle();
    EXPECT_EQ(days->accessibleName(), "Alert when no backup has completed for 1 day");
    EXPECT_EQ(savedPrefs().overdueDays, 1);
    EXPECT_EQ(savedPrefs().profile, UsageProfile::laptop);
    EXPECT_EQ(profile->currentText(), "Laptop, often away from its disk");
}

TEST_F(SettingsWindowTest, QuietHoursOnShowTenAtNightToSevenAndOffRemovesThem) {
    launchWith(readingOf({healthyDisk()}));
    open();
    auto* quiet = control<QCheckBox>("quietHours");
    auto* from = control<QComboBox>("quietFrom");
    auto* to = control<QComboBox>("quietTo");
    EXPECT_FALSE(shown(from));
    quiet->click();
    settle();
    EXPECT_TRUE(shown(from));
    EXPECT_EQ(from->currentText(), "22:00");
    EXPECT_EQ(to->currentText(), "07:00");
    EXPECT_EQ(to->count(), 24);
    EXPECT_EQ(to->itemText(23), "23:00");
    EXPECT_EQ(savedPrefs().quietFrom, 22);
    EXPECT_EQ(savedPrefs().quietTo, 7);
    to->setCurrentIndex(6);
    emit to->activated(6);
    EXPECT_EQ(savedPrefs().quietTo, 6);
    quiet->click();
    settle();
    EXPECT_EQ(savedPrefs().quietFrom, std::nullopt);
    EXPECT_EQ(savedPrefs().quietTo, std::nullopt);
    EXPECT_FALSE(shown(from));
}

TEST_F(SettingsWindowTest, AwayRowsPerDestinationWithPastDatesStillResumable) {
    WatchPreferences prefs;
    prefs.awayUntil["NAS-1"] = now - Seconds(3 * day); // already over
    writePrefs(prefs);
    BackupDestination second = healthyDisk();
    second.id = "NAS-2";
    second.name = "Office NAS";
    launchWith(readingOf({healthyDisk(), second}));
    open();
    EXPECT_TRUE(shown(control<QWidget>("away")));
    auto* past = control<QDateEdit>("awayUntil-NAS-1");
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->date(),
              QDateTime::fromSecsSinceEpoch(qint64(unixSeconds(now)) - 3 * 86400).date());
    EXPECT_NE(named<QPushButton>(*window, "resume-NAS-1"), nullptr);

    control<QPushButton>("awayForAWeek-NAS-2")->click();
    EXPECT_EQ(savedPrefs().awayUntil.at("NAS-2"), now + Seconds(7 * day));
    EXPECT_NE(named<QDateEdit>(*window, "awayUntil-NAS-2"), nullptr);

    // Another day keeps the time of day.
    auto* later = named<QDateEdit>(*window, "awayUntil-NAS-2");
    later->setDate(later->date().addDays(7));
    EXPECT_EQ(savedPrefs().awayUntil.at("NAS-2"), now + Seconds(14 * day));

    control<QPushButton>("resume-NAS-1")->click();
    EXPECT_FALSE(savedPrefs().awayUntil.contains("NAS-1"));
    EXPECT_NE(named<QPushButton>(*window, "awayForAWeek-NAS-1"), nullptr);
}

// A stored value outside what a control offers is shown as it is, never as another value or a
// blank.
TEST_F(SettingsWindowTest, ControlsShowStoredValuesOutsideTheirRange) {
    WatchPreferences prefs;
    prefs.overdueDays = 45;
    prefs.quietFrom = 25;
    prefs.quietTo = 7;
    prefs.nearlyFull = 0.85;
    prefs.repeatHours = 12;
    writePrefs(prefs);
    launchWith(readingOf({healthyDisk()}));
    ASSERT_EQ(model->prefs().overdueDays, 45);
    open();
    auto* stepper = control<QSpinBox>("overdueDays");
    EXPECT_EQ(stepper->value(), 45);
    EXPECT_EQ(stepper->accessibleName(), "Alert when no backup has completed for 45 days");
    EXPECT_EQ(control<QComboBox>("quietFrom")->currentText(), "25:00");
    EXPECT_EQ(control<QComboBox>("quietTo")->currentText(), "07:00");
    EXPECT_EQ(control<QComboBox>("nearlyFull")->currentText(), "85% full");
    EXPECT_EQ(control<QComboBox>("repeatHours")->currentText(), "Every 12 hours");

    // Back inside the range, the extra choice goes.
    EXPECT_TRUE(savesAndChecks([&] {
        auto* full = control<QComboBox>("nearlyFull");
        full->setCurrentIndex(full->findData(90));
        emit full->activated(full->currentIndex());
    }));
    EXPECT_EQ(control<QComboBox>("nearlyFull")->count(), 3);
    EXPECT_EQ(control<QComboBox>("nearlyFull")->currentText(), "90% full");
}

TEST_F(SettingsWindowTest, EscapeOrCtrlWCloses) {
    launchWith(readingOf({healthyDisk()}));
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        open();
        window->showTab(SettingsTab::alerts);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keySequence(window.get(), keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(SettingsWindowTest, AwaySectionOnlyWithDestinations) {
    launchWith(readingOf({}));
    open();
    EXPECT_FALSE(shown(control<QWidget>("away")));
}

TEST_F(SettingsWindowTest, CheckForUpdatesReadsCheckingThenShowsWhatItFound) {
    acceptTermsBeforeLaunch();
    AppModel::Setup s = setup();
    // Nothing listens there: the check fails at once, on this machine.
    s.updateFeedURL = "https://127.0.0.1:9/latest.json";
    model = std::make_unique<AppModel>(s);
    open();
    auto* check = control<QPushButton>("checkForUpdates");
    // The automatic check at launch goes first; the button says so while it runs.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->updateChecking(); }, 10000));
    settle();
    EXPECT_FALSE(shown(control<QWidget>("updateNote")));
    check->click();
    EXPECT_EQ(check->text(), "Checking…");
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isEnabled(); }, 10000));
    EXPECT_EQ(check->text(), "Check for Updates");
    auto* note = control<QLabel>("updateNote");
    EXPECT_TRUE(shown(note));
    EXPECT_FALSE(note->text().isEmpty());
    EXPECT_FALSE(shown(control<QWidget>("updateAvailable")));
}

// The sample Mac, as the demo makes it, read by the real reader.
class SettingsScreenshotTest : public SettingsWindowTest {
protected:
    QTemporaryDir sample;

    void launchOnSampleMac() {
        const QString root = sample.filePath("mac");
        ASSERT_TRUE(makeDatedSampleMac(root));
        // The sample is dated from the real clock.
        now = currentDate();
        acceptTermsBeforeLaunch();
        AppModel::Setup s = setup();
        s.mac = Machine{root.toStdString(), "/Users/ann"};
        s.reader = [](const Machine& mac, Date since, const WatchPreferences& prefs, Date at) {
            return readCheck(mac, since, prefs, at);
        };
        model = std::make_unique<AppModel>(s);
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        ASSERT_TRUE(waitForChecks(checks, 1, 30000));
    }
    void saveEveryTab(const QString& name) {
        for (SettingsTab tab : allSettingsTabs) {
            window->showTab(tab);
            // The Phone tab fills in a topic as it appears.
            if (tab == SettingsTab::phone) {
                ASSERT_TRUE(QTest::qWaitFor([this] { return !model->ntfyTopic().empty(); }));
            }
            settle();
            const QString shot = "settings-" + name + "-" + QString::fromUtf8(identifier(tab));
            saveBothPalettes(*window, shot);
            // The whole page, also the part below the window's edge.
            saveBothPalettes(*window->view().page(tab), shot + "-page");
        }
        expectPlainAndNamed(*window);
    }
};

TEST_F(SettingsScreenshotTest, EveryTabForTheSampleMac) {
    launchOnSampleMac();
    QElapsedTimer opening;
    opening.start();
    open();
    std::printf("settings window opened in %lld ms\n", static_cast<long long>(opening.elapsed()));
    saveEveryTab("sample");
}

TEST_F(SettingsScreenshotTest, EveryTabForAFreshInstallation) {
    launch();
    open();
    saveEveryTab("fresh");
}

} // namespace
} // namespace quorvane::testing
