// The Checks tab's metrics file for Prometheus: the switch, its file chooser and the problem
// shown for a file that cannot be written.
#include "SettingsFixture.h"

#include "ui/SettingsChecks.h"
#include "ui/SettingsView.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace quorvane::testing {
namespace {

class SettingsMetricsTest : public SettingsWindowTest {
protected:
    SettingsChecksPage* openOnChecks() {
        open().showTab(SettingsTab::checks);
        settle();
        return static_cast<SettingsChecksPage*>(window->view().page(SettingsTab::checks));
    }
    // Chooses `path` in the open chooser, as a click on its button would.
    void choose(SettingsChecksPage* page, const std::filesystem::path& path) {
        QFileDialog* chooser = page->metricsChooser();
        ASSERT_NE(chooser, nullptr);
        emit chooser->fileSelected(QString::fromStdString(path.string()));
        chooser->close();
        settle();
    }
    std::filesystem::path textfileFolder() const { return dirs.filePath("textfile").toStdString(); }
};

TEST_F(SettingsMetricsTest, SwitchChoosesAFileThatEveryCheckWritesAndOffForgetsIt) {
    std::filesystem::create_directories(textfileFolder());
    launchWith(readingOf({healthyDisk()}));
    SettingsChecksPage* page = openOnChecks();
    auto* toggle = control<QCheckBox>("writeMetrics");
    EXPECT_EQ(toggle->text(), "Write metrics for Prometheus");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(control<QWidget>("metricsFileRow")));

    // From the keyboard: the switch opens the chooser, which runs no event loop of its own.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    QFileDialog* chooser = page->metricsChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontConfirmOverwrite));
    // Closed without a file: the switch goes back off and nothing is saved.
    chooser->reject();
    settle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(savedPrefs().metricsFile, std::nullopt);

    const std::filesystem::path file = textfileFolder() / "quorvane.prom";
    EXPECT_TRUE(savesAndChecks([&] {
        toggle->click();
        choose(page, file);
    }));
    EXPECT_EQ(savedPrefs().metricsFile, file.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(file); }, 5000));
    settle();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(shown(control<QWidget>("metricsFileRow")));
    EXPECT_EQ(control<QLineEdit>("metricsFile")->text(), QString::fromStdString(file.string()));
    EXPECT_FALSE(shown(control<QLabel>("metricsFileProblem")));
    EXPECT_FALSE(shown(control<QLabel>("metricsFileSuffix")));
    expectPlainAndNamed(*page);

    toggle->click();
    settle();
    EXPECT_EQ(savedPrefs().metricsFile, std::nullopt);
    EXPECT_FALSE(shown(control<QWidget>("metricsFileRow")));
}

// A file in a folder that is not there: the system's words under the file, and a reminder of
// the ending node_exporter looks for.
TEST_F(SettingsMetricsTest, AFileThatCannotBeWrittenIsShownUnderIt) {
    launchWith(readingOf({healthyDisk()}));
    SettingsChecksPage* page = openOnChecks();
    control<QCheckBox>("writeMetrics")->click();
    choose(page, textfileFolder() / "missing/metrics.txt");
    waitForQuiet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->metricsFileProblem().has_value(); }, 5000));
    settle();
    auto* problem = control<QLabel>("metricsFileProblem");
    EXPECT_TRUE(shown(problem));
    EXPECT_EQ(problem->text(), "Couldn't write this file: No such file or directory.");
    EXPECT_TRUE(shown(control<QLabel>("metricsFileSuffix")));
    expectPlainAndNamed(*page);
    saveBothPalettes(*page, "settings-checks-metrics-problem");

    // Another file through the button beside it.
    control<QPushButton>("changeMetricsFile")->click();
    std::filesystem::create_directories(textfileFolder());
    choose(page, textfileFolder() / "quorvane.prom");
    waitForQuiet();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::filesystem::exists(textfileFolder() / "quorvane.prom"); }, 5000));
    settle();
    EXPECT_FALSE(shown(problem));
    EXPECT_FALSE(shown(control<QLabel>("metricsFileSuffix")));
    saveBothPalettes(*page, "settings-checks-metrics");
}

} // namespace
} // namespace quorvane::testing
