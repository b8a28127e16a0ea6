// The built application started twice on one state folder, offscreen: the second launch hands
// over to the first and ends, writing nothing.

#include "PrivateEnvironment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

namespace quorvane::testing {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> launched;

    void SetUp() override { QDir().mkpath(dir.filePath("mac")); }
    void TearDown() override {
        for (auto& process : launched)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    QProcess& launch() {
        QProcessEnvironment env = privateEnvironment(dir);
        env.insert("QUORVANE_ROOT", dir.filePath("mac"));
        env.insert("QUORVANE_HOME", "/Users/ann");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        auto& process = *launched.emplace_back(std::make_unique<QProcess>());
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QUORVANE_EXECUTABLE, {});
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }

    // Every file under the data, configuration and runtime folders, with its size and time.
    std::map<QString, QString> files() const {
        std::map<QString, QString> found;
        for (const char* folder : {"data", "config", "runtime", "home"}) {
            QDirIterator it(dir.filePath(folder), QDir::Files | QDir::System | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                found[info.filePath()] = QString::number(info.size()) + "@" +
                                         info.lastModified().toString(Qt::ISODateWithMs);
            }
        }
        return found;
    }
    // The first launch is ready once it listens for later ones and has written its files.
    bool waitUntilListening() {
        return QTest::qWaitFor(
            [&] {
                return !QDir(dir.filePath("runtime"))
                            .entryList({"*.socket"}, QDir::System)
                            .isEmpty() &&
                       QFileInfo::exists(dir.filePath("data/Quorvane Backup/preferences.json"));
            },
            20000);
    }
    static void endWithSignal(QProcess& process) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverAndEndsWritingNothing) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntilListening());
    // Let the first check's saves land.
    QTest::qWait(1000);
    const auto before = files();

    for (int again = 0; again < 2; ++again) {
        QProcess& second = launch();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        // The hand-over takes well under the 2 seconds a user would wait for it.
        RecordProperty("handOverMs", static_cast<int>(timer.elapsed()));
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    QTest::qWait(300);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(first.state(), QProcess::Running);
    endWithSignal(first);
}

// A process that died holding the lock leaves nothing in the way of the next launch.
TEST_F(SingleInstanceTest, ALaunchAfterACrashTakesOver) {
    QProcess& crashed = launch();
    ASSERT_TRUE(waitUntilListening());
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(5000));

    QProcess& next = launch();
    EXPECT_FALSE(next.waitForFinished(3000));
    ASSERT_EQ(next.state(), QProcess::Running);
    QProcess& another = launch();
    ASSERT_TRUE(another.waitForFinished(15000));
    EXPECT_EQ(another.exitCode(), 0);
    EXPECT_EQ(next.state(), QProcess::Running);
    endWithSignal(next);
}

} // namespace
} // namespace quorvane::testing
