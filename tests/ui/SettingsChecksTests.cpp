// The Checks tab: the restore test's states, the coverage folders, the network section and the
// local language model's address.
#include "SettingsFixture.h"

#include "ui/SettingsChecks.h"
#include "ui/SettingsView.h"

#include "checks/RestoreTest.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace quorvane::testing {
namespace {

// openOnChecks opens the settings window, switches to the Checks tab and calls settle() before
// returning, so tests see the tab after pending events. restoreTexts and restoreButtons read only
// inside "restoreTestState", so text from other sections can't match.
class SettingsChecksTest : public SettingsWindowTest {
protected:
    SettingsWindow& openOnChecks() {
        SettingsWindow& shown = open();
        shown.showTab(SettingsTab::checks);
        settle();
        return shown;
    }
    QStringList restoreTexts() { return labelTexts(*control<QWidget>("restoreTestState")); }
    QStringList restoreButtons() { return buttonTexts(*control<QWidget>("restoreTestState")); }
};

TEST(MacPathOfChosenFolder, OnlyFoldersOfTheWatchedMac) {
    // Each Machine is a root and a home. A chosen folder counts only if it lies under the root:
    // the root's prefix is removed and a trailing slash is dropped.
    const Machine real{"/", "/Users/ann"};
    const Machine simulated{"/tmp/mac", "/Users/ann"};
    EXPECT_EQ(macPathOfChosenFolder(real, "/Users/ann/Pictures/"), "/Users/ann/Pictures");
    EXPECT_EQ(macPathOfChosenFolder(simulated, "/tmp/mac/Users/ann/Pictures"),
              "/Users/ann/Pictures");
    EXPECT_EQ(macPathOfChosenFolder(simulated, "/tmp/mac"), "/");
    // "/tmp/mac2" begins with the same characters as "/tmp/mac" but is not under it, and ".."
    // climbs out of the root. Both give nullopt.
    EXPECT_EQ(macPathOfChosenFolder(simulated, "/tmp/mac2/Users"), std::nullopt);
    EXPECT_EQ(macPathOfChosenFolder(simulated, "/tmp/mac/../etc"), std::nullopt);
}

// A Linux computer has no Time Machine, iCloud or network-disk checks to offer.
TEST_F(SettingsChecksTest, ALinuxComputerShowsOnlyItsOwnChecks) {
    // The kind is set before the launch so the model treats this as a Linux computer.
    kind = Machine::Kind::linuxComputer;
    CheckReading reading;
    reading.kind = kind;
    launchWith(reading);
    SettingsWindow& shown = openOnChecks();
    // None of the four Mac-only sections exists by name. Only strategy and localModel remain.
    for (const char* name : {"restoreTest", "diskSpace", "notInBackup", "network"})
        EXPECT_FALSE(named<QWidget>(shown, name)) << name;
    EXPECT_TRUE(named<QWidget>(shown, "strategy"));
    EXPECT_TRUE(named<QWidget>(shown, "localModel"));
    const QStringList texts = labelTexts(shown);
    EXPECT_TRUE(texts.contains("Copies: only the files on this computer. No backup has completed. "
                               "The 3-2-1 rule suggests 3 copies."))
        << texts.join('\n').toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains("Mac") || text.contains("Time Machine") ||
                     text.contains("iCloud"))
            << text.toStdString();

    // Other backup services by name: what can't be a unit's name is left out.
    auto* units = control<QLineEdit>("backupUnitsEdit");
    ASSERT_TRUE(units);
    EXPECT_EQ(units->accessibleName(), "Other backup services");
    units->setFocus();
    // "offsite" gets ".service" added, "rm;reboot" is dropped and "nas-sync.timer" is kept as
    // written. editingFinished is emitted by hand to commit the field.
    units->setText("offsite, rm;reboot, nas-sync.timer");
    emit units->editingFinished();
    EXPECT_EQ(model->prefs().backupUnits,
              (std::vector<std::string>{"offsite.service", "nas-sync.timer"}));
    // The field is rewritten with the cleaned list.
    EXPECT_EQ(units->text(), "offsite.service, nas-sync.timer");
    saveBothPalettes(shown, "settings-checks-linux");
}

TEST_F(SettingsChecksTest, RestoreTestWaitsForABackupFirst) {
    launchWith(readingOf({networkDisk({}, {now - Seconds(3600)})}));
    openOnChecks();
    auto* start = control<QPushButton>("startRestoreTest");
    EXPECT_EQ(start->text(), "Start Restore Test");
    // For this reading the start button is disabled and a note explains it.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(restoreTexts().contains("Available once Time Machine has finished a backup."));
}

// A start that fails says why under the button, until a start works.
TEST_F(SettingsChecksTest, RestoreTestThatCannotStartSaysWhy) {
    launchWith(readingOf({healthyDisk()}));
    // A file where the test folder goes: the folder can't be made.
    const std::filesystem::path blocker =
        mac.host("/Users/ann/" + std::string(restoreTestFolderName));
    std::filesystem::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "in the way";
    openOnChecks();
    control<QPushButton>("startRestoreTest")->click();
    // The start runs in the background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->restoreTestBusy(); }, 5000));
    settle();
    ASSERT_TRUE(model->restoreStartError().has_value());
    auto* problem = control<QLabel>("restoreStartError");
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->text().startsWith("The test file couldn't be made: "));
    // The label carries the model's own error text after the fixed prefix.
    EXPECT_TRUE(problem->text().contains(QString::fromStdString(*model->restoreStartError())));
    saveBothPalettes(*window, "settings-restore-start-failed");

    // With the file removed, a second start succeeds. It records a restore test in history, and
    // the error label no longer exists anywhere in the window.
    std::filesystem::remove(blocker);
    control<QPushButton>("startRestoreTest")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->restoreTestBusy(); }, 5000));
    settle();
    EXPECT_TRUE(model->history().restoreTest.has_value());
    EXPECT_FALSE(named<QLabel>(*window, "restoreStartError"));
}

TEST_F(SettingsChecksTest, RestoreTestStartsThenWaitsAndIsReadyWithItsSteps) {
    launchWith(readingOf({healthyDisk()}));
    openOnChecks();
    control<QPushButton>("startRestoreTest")->click();
    // The test file is written in the background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->restoreTestBusy(); }, 5000));
    settle();
    EXPECT_TRUE(restoreTexts().contains(
        "Quorvane Ombrel made a small file in your home folder (Quorvane Ombrel Restore Test). "
        "After Time Machine backs it up, you'll restore it."));
    // Once started, the button reads "Test Again". "Check Restore" isn't offered until the test is
    // ready to restore.
    EXPECT_EQ(control<QPushButton>("startRestoreTest")->text(), "Test Again");
    EXPECT_FALSE(restoreButtons().contains("Check Restore"));

    // Ready: the numbered steps and the three buttons.
    window.reset();
    HistoryRecord history = model->history();
    history.restoreTest->phase = RestoreTestState::Phase::readyToRestore;
    history.restoreTest->changedAt = now;
    model.reset();
    JSONFileStore<HistoryRecord>(std::string(historyFileName), stateFolder()).save(history);
    launchWith(readingOf({healthyDisk()}));
    openOnChecks();
    const QStringList texts = restoreTexts();
    EXPECT_TRUE(texts.contains("1. Click Show Test Folder, so the folder is open in Finder."));
    EXPECT_TRUE(texts.contains("5. Come back here and click Check Restore."));
    const QStringList buttons = restoreButtons();
    for (const char* button : {"Show Test Folder", "Open Time Machine", "Check Restore"})
        EXPECT_TRUE(buttons.contains(button)) << button;
    // The file was never changed, so it reads as restored.
    control<QPushButton>("Check Restore")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->restoreTestBusy(); }, 5000));
    // The saved history has the passed phase. The panel then shows the line restoreTestLine builds
    // for that state.
    EXPECT_EQ(savedHistory().restoreTest->phase, RestoreTestState::Phase::passed);
    settle();
    EXPECT_FALSE(restoreButtons().contains("Check Restore"));
    EXPECT_TRUE(restoreTexts().contains(
        QString::fromStdString(restoreTestLine(model->history().restoreTest, now))));
}

TEST_F(SettingsChecksTest, CoverageFoldersAreAddedCheckedAndRemoved) {
    mac.mkdir("/Users/ann/Pictures");
    launchWith(readingOf({healthyDisk()}));
    openOnChecks();
    // checkAgain is hidden until a folder is being checked.
    EXPECT_FALSE(shown(control<QPushButton>("checkAgain")));
    control<QPushButton>("addFolder")->click();
    auto* page = window->view().page(SettingsTab::checks);
    QFileDialog* chooser = static_cast<SettingsChecksPage*>(page)->folderChooser();
    ASSERT_NE(chooser, nullptr);
    // The chooser must not block the whole application.
    EXPECT_FALSE(chooser->isModal() && chooser->windowModality() == Qt::ApplicationModal);
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), "Check This Folder");
    // The selection arrives as a host path and is stored as the Mac path "/Users/ann/Pictures".
    emit chooser->fileSelected(
        QString::fromStdString(mac.mac().hostPath("/Users/ann/Pictures").string()));
    EXPECT_EQ(model->prefs().coverageFolders, std::vector<std::string>{"/Users/ann/Pictures"});
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->coverageRunning(); }, 10000));
    settle();
    const QStringList rows = labelTexts(*control<QWidget>("coverageFolders"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], "Pictures: every file checked was on this Mac.");
    auto* again = control<QPushButton>("checkAgain");
    EXPECT_TRUE(shown(again));
    again->click();
    // While a check runs, the button reads "Checking…" and can't be clicked.
    EXPECT_EQ(again->text(), "Checking…");
    EXPECT_FALSE(again->isEnabled());
    // Removed while the check runs: it stays removed.
    control<QPushButton>("remove-/Users/ann/Pictures")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->coverageRunning(); }, 10000));
    settle();
    EXPECT_TRUE(labelTexts(*control<QWidget>("coverageFolders")).isEmpty());
    EXPECT_TRUE(savedPrefs().coverageFolders.empty());
    EXPECT_FALSE(shown(control<QPushButton>("checkAgain")));
}

TEST_F(SettingsChecksTest, NetworkSectionOnlyForANetworkDiskWithItsChecklist) {
    BackupDestination local = healthyDisk();
    // A local disk with no network address gets no network section.
    local.kind = BackupDestination::Kind::local;
    local.networkURL.reset();
    launchWith(readingOf({local}));
    openOnChecks();
    EXPECT_FALSE(shown(control<QWidget>("network")));

    launchWith(readingOf({healthyDisk()}));
    // The window shown for the local disk is dropped before the tab is opened again for the
    // network disk.
    window.reset();
    openOnChecks();
    EXPECT_TRUE(shown(control<QWidget>("network")));
    auto* checklist = control<QWidget>("checklist");
    // The checklist stays hidden until "beforeUpgrade" is clicked. Each of its lines begins with a
    // bullet.
    EXPECT_FALSE(shown(checklist));
    control<QToolButton>("beforeUpgrade")->click();
    settle();
    EXPECT_TRUE(shown(checklist));
    const QStringList lines = labelTexts(*checklist);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith("• ")) << line.toStdString();
}

TEST_F(SettingsChecksTest, LocalModelAddressOffThisMacIsRefusedAndNotKept) {
    launchWith(readingOf({healthyDisk()}));
    openOnChecks();
    auto* address = control<QLineEdit>("localModelURL");
    // Three inputs are refused: an address on the local network, text that isn't a URL, and a URL
    // with a user and password. Each shows the problem label and leaves the preference unset.
    for (const char* refused :
         {"http://192.168.1.20:8080", "not a url", "http://me:pw@127.0.0.1"}) {
        address->setText(refused);
        emit address->editingFinished();
        settle();
        EXPECT_TRUE(shown(control<QLabel>("localModelProblem"))) << refused;
        EXPECT_EQ(model->prefs().localModelURL, std::nullopt) << refused;
    }
    // Surrounding spaces are trimmed and a loopback address is kept.
    address->setText(" http://127.0.0.1:9 ");
    emit address->editingFinished();
    settle();
    EXPECT_FALSE(shown(control<QLabel>("localModelProblem")));
    EXPECT_EQ(savedPrefs().localModelURL, "http://127.0.0.1:9");
    // Clearing the field removes the saved address.
    address->clear();
    emit address->editingFinished();
    EXPECT_EQ(savedPrefs().localModelURL, std::nullopt);

    control<QPushButton>("testLocalModel")->click();
    auto* answer = control<QLabel>("localModelAnswer");
    // The test button's answer replaces "Asking…" within 5 s with some text, and the button is
    // enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->text() != "Asking…"; }, 5000));
    EXPECT_FALSE(answer->text().isEmpty());
    EXPECT_TRUE(control<QPushButton>("testLocalModel")->isEnabled());
}

TEST_F(SettingsChecksTest, ExclusionsAndTheOnPurposeMark) {
    WatchPreferences prefs;
    // Downloads is marked as excluded on purpose before launch.
    prefs.onPurpose = std::vector<std::string>{"own:Downloads"};
    writePrefs(prefs);
    CheckReading reading = readingOf({healthyDisk()});
    reading.reading.settings->excludedPaths = {"/Users/ann/Downloads", "/Volumes/Scratch"};
    launchWith(reading);
    openOnChecks();
    const QStringList lines = labelTexts(*control<QWidget>("exclusions"));
    // A path under the home folder is shown with "~". Other paths are shown in full.
    EXPECT_EQ(lines, QStringList({"~/Downloads", "/Volumes/Scratch"}));
    EXPECT_TRUE(shown(control<QWidget>("onPurpose")));
    // "warnMeAgain" clears the on-purpose marks from the saved preferences and hides that section.
    control<QPushButton>("warnMeAgain")->click();
    settle();
    EXPECT_EQ(savedPrefs().onPurpose, std::nullopt);
    EXPECT_FALSE(shown(control<QWidget>("onPurpose")));

    // A reading with no excluded paths shows the single line saying none are skipped.
    launchWith(readingOf({healthyDisk()}));
    window.reset();
    openOnChecks();
    EXPECT_EQ(labelTexts(*control<QWidget>("exclusions")),
              QStringList({"Time Machine isn't told to skip any folders."}));
}

} // namespace
} // namespace quorvane::testing
