// The metrics file the running application rewrites after every check.

#include "ModelFixture.h"

#include "model/MetricsFile.h"
#include "printout/OpenMetrics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvane {
namespace {

using testing::checkTime;
using testing::ModelFixture;
using testing::networkDisk;
using testing::readingOf;

class MetricsFileFixture : public ModelFixture {
protected:
    std::filesystem::path metricsFolder() const { return dirs.filePath("textfile").toStdString(); }

    void startWith(std::optional<std::string> file) {
        std::filesystem::create_directories(metricsFolder());
        WatchPreferences prefs;
        prefs.profile = UsageProfile::desktop;
        prefs.metricsFile = std::move(file);
        writePrefs(prefs);
        launchAndCheck();
    }
    // Waits until the model has heard how its latest write went.
    bool waitForWrite(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Each check rewrites the file with what the model published, which is what the printout's
// metrics say for the same reading.
TEST_F(MetricsFileFixture, EveryCheckRewritesTheFileWithThePublishedState) {
    script->answer = [](Date) {
        return readingOf({networkDisk({checkTime - Seconds(3 * 86400)},
                                      {checkTime - Seconds(7200), checkTime - Seconds(3600)})});
    };
    const std::filesystem::path file = metricsFolder() / "quorvane.prom";
    startWith(file.string());
    ASSERT_TRUE(waitForWrite([&] { return std::filesystem::exists(file); }));
    const std::string first = slurp(file);
    EXPECT_EQ(first, openMetricsText(publishedPrintout(*model)));
    EXPECT_NE(first.find("\nquorvane_check_timestamp_seconds 1797933600\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("quorvane_backup_attempts_since_success{tool=\"Time Machine\",id="
                         "\"NAS-1\",name=\"Living-room NAS (network)\"} 2\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(model->metricsFileProblem(), std::nullopt);

    now += Seconds(600);
    check();
    ASSERT_TRUE(waitForWrite(
        [&] { return slurp(file).find("seconds 1797934200\n") != std::string::npos; }));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(metricsFolder()),
                            std::filesystem::directory_iterator()),
              1);
}

// A path that cannot be written is shown; nothing tries again until the next check, and a path
// that works clears it.
TEST_F(MetricsFileFixture, APathThatCannotBeWrittenIsShownUntilOneWorks) {
    const std::string missing = (metricsFolder() / "no-such-folder/quorvane.prom").string();
    startWith(missing);
    ASSERT_TRUE(waitForWrite([&] { return model->metricsFileProblem().has_value(); }));
    EXPECT_EQ(model->metricsFileProblem(), "No such file or directory");
    // Nothing is written anywhere meanwhile.
    QTest::qWait(100);
    EXPECT_FALSE(std::filesystem::exists(metricsFolder() / "no-such-folder"));
    EXPECT_EQ(script->calls(), 1u);

    // Another path: the old path's problem is not shown for it.
    const std::filesystem::path good = metricsFolder() / "quorvane.prom";
    model->editPrefs([&](WatchPreferences& p) { p.metricsFile = good.string(); });
    EXPECT_EQ(model->metricsFileProblem(), std::nullopt);
    ASSERT_TRUE(waitForWrite([&] { return std::filesystem::exists(good); }));
    EXPECT_EQ(model->metricsFileProblem(), std::nullopt);
    EXPECT_EQ(savedPrefs().metricsFile, good.string());
}

} // namespace
} // namespace quorvane
