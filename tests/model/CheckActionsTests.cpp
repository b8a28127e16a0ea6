#include "ModelFixture.h"

#include "checks/RestoreTest.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <future>

namespace quorvane {
namespace {

using testing::ModelFixture;
using testing::networkDisk;
using testing::readingOf;
namespace fs = std::filesystem;

class CheckActions : public ModelFixture {
protected:
    void SetUp() override {
        // An iCloud placeholder: one file that lives only in iCloud.
        mac.write("/Users/ann/Documents/.Report.pdf.icloud", "");
        mac.mkdir("/Users/ann/Pictures");
    }
    bool waitForCoverage() {
        return QTest::qWaitFor([&] { return !model->coverageRunning(); }, 10000);
    }
    // Runs a restore-test action, whose file work happens in the background, and waits for its
    // result to land.
    void whenDone(const std::function<void()>& action) {
        action();
        ASSERT_TRUE(model->restoreTestBusy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->restoreTestBusy(); }, 5000));
    }
    std::vector<std::string> coveredFolders() const {
        std::vector<std::string> folders;
        for (const CoverageResult& result : model->coverage())
            folders.push_back(result.folder);
        return folders;
    }
};

TEST_F(CheckActions, CoverageFoldersAreAddedOnceCheckedAndRemoved) {
    launchAndCheck();
    model->addCoverageFolder("/Users/ann/Documents");
    EXPECT_TRUE(model->coverageRunning());
    ASSERT_TRUE(waitForCoverage());
    model->addCoverageFolder("/Users/ann/Pictures");
    model->addCoverageFolder("/Users/ann/Pictures"); // listed once
    ASSERT_TRUE(waitForCoverage());
    model->addCoverageFolder("/Users/ann/Documents");
    ASSERT_TRUE(waitForCoverage());
    EXPECT_EQ(savedPrefs().coverageFolders,
              (std::vector<std::string>{"/Users/ann/Documents", "/Users/ann/Pictures"}));
    EXPECT_EQ(coveredFolders(),
              (std::vector<std::string>{"/Users/ann/Documents", "/Users/ann/Pictures"}));
    EXPECT_EQ(model->coverage()[0].checkedAt, now);

    model->removeCoverageFolder("/Users/ann/Documents");
    EXPECT_EQ(coveredFolders(), std::vector<std::string>{"/Users/ann/Pictures"});
    EXPECT_EQ(savedPrefs().coverageFolders, std::vector<std::string>{"/Users/ann/Pictures"});
}

TEST_F(CheckActions, AFolderRemovedDuringARunStaysRemoved) {
    launchAndCheck();
    model->addCoverageFolder("/Users/ann/Documents");
    model->removeCoverageFolder("/Users/ann/Documents");
    ASSERT_TRUE(waitForCoverage());
    EXPECT_TRUE(model->coverage().empty());
    // Gone before the run ends: nothing comes back to a model that no longer exists.
    model->addCoverageFolder("/Users/ann/Pictures");
    model.reset();
    QTest::qWait(300);
}

TEST_F(CheckActions, TheRestoreTestStartsChecksAndShowsItsFolder) {
    launchAndCheck();
    QSignalSpy opened(model.get(), &AppModel::urlOpenRequested);
    model->checkRestore(); // nothing started: nothing happens
    model->showRestoreFolder();
    QTest::qWait(100);
    EXPECT_FALSE(model->history().restoreTest);
    EXPECT_EQ(opened.size(), 0);

    whenDone([&] { model->startRestoreTest(); });
    ASSERT_TRUE(model->history().restoreTest);
    EXPECT_EQ(savedHistory().restoreTest, model->history().restoreTest);
    const std::string folder = "/Users/ann/Quorvane Ombrel Restore Test";
    EXPECT_TRUE(fs::is_regular_file(mac.host(folder + "/Restore test.txt")));

    model->showRestoreFolder();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QUrl(opened[0][0].toString()).toLocalFile().toStdString(), mac.host(folder).string());

    const fs::path file = mac.host(folder + "/Restore test.txt");
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A backup completes a minute later: the next check changes the file.
    now = addSeconds(now, 60);
    script->answer = [this](Date) { return readingOf({networkDisk({now}, {})}); };
    check();
    ASSERT_EQ(model->history().restoreTest->phase, RestoreTestState::Phase::readyToRestore);
    whenDone([&] { model->checkRestore(); });
    EXPECT_EQ(model->history().restoreTest->phase, RestoreTestState::Phase::readyToRestore);

    // The user restores the original beside the changed copy.
    std::ofstream(mac.host(folder + "/Restore test (original).txt"), std::ios::binary) << original;
    whenDone([&] { model->checkRestore(); });
    EXPECT_EQ(model->history().restoreTest->phase, RestoreTestState::Phase::passed);
    ASSERT_EQ(model->history().restoreTest->results.size(), 1u);
    EXPECT_EQ(model->history().restoreTest->results.back().destination,
              "Living-room NAS (network)");
    EXPECT_EQ(savedHistory().restoreTest, model->history().restoreTest);
}

TEST_F(CheckActions, ARestoreTestThatCannotStartKeepsTheEarlierOne) {
    launchAndCheck();
    // A file where the test folder should be.
    mac.write("/Users/ann/Quorvane Ombrel Restore Test", "mine");
    whenDone([&] { model->startRestoreTest(); });
    EXPECT_FALSE(model->history().restoreTest);
    EXPECT_FALSE(savedHistory().restoreTest);
    EXPECT_TRUE(model->restoreStartError());

    // An earlier test and its results survive a start that fails.
    fs::remove(mac.host("/Users/ann/Quorvane Ombrel Restore Test"));
    whenDone([&] { model->startRestoreTest(); });
    ASSERT_TRUE(model->history().restoreTest);
    EXPECT_FALSE(model->restoreStartError());
    const RestoreTestState earlier = *model->history().restoreTest;
    fs::remove_all(mac.host("/Users/ann/Quorvane Ombrel Restore Test"));
    mac.write("/Users/ann/Quorvane Ombrel Restore Test", "mine");
    whenDone([&] { model->startRestoreTest(); });
    EXPECT_EQ(model->history().restoreTest, earlier);
    EXPECT_EQ(savedHistory().restoreTest, earlier);
    EXPECT_TRUE(model->restoreStartError());
}

// Starting a restore test while a check reads waits for that check, so the check never changes
// the new test's file; the check asked for meanwhile follows the start.
TEST_F(CheckActions, ARestoreStartWaitsForTheCheckThatIsReading) {
    launchAndCheck();
    whenDone([&] { model->startRestoreTest(); });
    const RestoreTestState first = *model->history().restoreTest;
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    {
        std::lock_guard guard(script->lock);
        script->answer = [opened](Date) {
            opened.wait();
            return readingOf({networkDisk({addSeconds(testing::checkTime, 120)}, {})});
        };
    }
    now = addSeconds(now, 120);
    model->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls() == 2; }, 5000));
    model->startRestoreTest();
    model->refresh();
    QTest::qWait(200);
    EXPECT_EQ(model->history().restoreTest, first);
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    gate->set_value();
    ASSERT_TRUE(waitForChecks(checks, 2));
    // The first test moved on with the check; then a fresh one began, untouched by any check
    // (the one after it saw no backup since it began).
    ASSERT_TRUE(model->history().restoreTest);
    EXPECT_NE(model->history().restoreTest->started, first.started);
    EXPECT_EQ(model->history().restoreTest->phase, RestoreTestState::Phase::waitingForBackup);
    EXPECT_EQ(script->calls(), 3u);
}

TEST_F(CheckActions, TimeMachineOpensOnlyWhereThereIsOne) {
    launchAndCheck();
    QSignalSpy opened(model.get(), &AppModel::urlOpenRequested);
    model->openTimeMachine();
    QTest::qWait(200);
    EXPECT_EQ(opened.size(), 0);
    mac.mkdir("/System/Applications/Time Machine.app");
    model->openTimeMachine();
    ASSERT_TRUE(opened.wait(5000));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QUrl(opened[0][0].toString()).toLocalFile().toStdString(),
              mac.host("/System/Applications/Time Machine.app").string());
}

} // namespace
} // namespace quorvane
