/*
 * Exercises AppModel through ModelFixture. Each test seeds the state folder or the defaults file,
 * scripts the fake reading through script->answer, and launches the model. It then inspects the
 * model's signals, the saved preferences and history, and the notifications posted to a fake
 * service on a private bus. Time is simulated: a test moves the fixture's `now` forward and calls
 * check() to run one more check against the same script. Gate lets a test block a reading while
 * its own thread keeps running, to show that triggers arriving meanwhile are merged. Tests that
 * look at notifications call startBus before the model is launched.
 */
#include "ModelFixture.h"

#include "model/Notifier.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace quorvane {
namespace {

using testing::checkTime;
using testing::ModelFixture;
using testing::networkDisk;
using testing::readingOf;
namespace fs = std::filesystem;

// Seconds, the unit addSeconds takes: hour is 60·60 and day is 24·3600, so -2.5 * day shifts a
// date by 216000 s.
const double hour = 3600;
const double day = 86400;

// Sorted so tests can compare against a literal list; the error_code overload turns a missing or
// unreadable folder into an empty list instead of an exception.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A network disk that last completed three hours ago, with two attempts since.
CheckReading failingNetworkDisk(std::optional<LogReading> log = LogReading::lines({})) {
    // Last completion three hours before checkTime, failed attempts two hours and one hour before
    // it. The default log is an empty list of lines, meaning the log could be read but said
    // nothing; callers pass notAllowed() or lines of their own.
    return readingOf(
        {networkDisk({addSeconds(checkTime, -3 * hour)},
                     {addSeconds(checkTime, -2 * hour), addSeconds(checkTime, -1 * hour)})},
        std::move(log));
}

// False for an empty list; several issues of the same kind still give just true.
bool hasIssue(const std::vector<Issue>& issues, IssueKind kind) {
    return std::any_of(issues.begin(), issues.end(),
                       [&](const Issue& issue) { return issue.kind == kind; });
}

// Runs twice, each time with a fresh machine and state folder. A BAT0 supply of type Battery makes
// the laptop profile with 7 overdue days, and without it the result is desktop with 2.
// Constructing the model is enough to write the file; no check is awaited.
TEST_F(ModelFixture, FirstRunChoosesTheProfileFromTheBattery) {
    for (const bool battery : {true, false}) {
        testing::TempMac machine;
        if (battery)
            machine.write("/sys/class/power_supply/BAT0/type", "Battery\n");
        QTemporaryDir state;
        AppModel::Setup s = setup();
        s.mac = machine.mac();
        s.stateFolder = state.filePath("state").toStdString();
        AppModel first(std::move(s));
        const WatchPreferences saved =
            JSONFileStore<WatchPreferences>(preferencesFileName,
                                            state.filePath("state").toStdString())
                .load();
        // The file written on first construction and the model's in-memory preferences must both
        // carry the chosen profile.
        EXPECT_EQ(saved.profile, battery ? UsageProfile::laptop : UsageProfile::desktop);
        EXPECT_EQ(saved.overdueDays, battery ? 7 : 2);
        EXPECT_EQ(first.prefs(), saved);
    }
}

// Launches with terms not accepted and a 300 ms terms delay. At 150 ms the panel request must not
// have come yet, and after it arrives no reading has been taken.
TEST_F(ModelFixture, WithoutAcceptedTermsNothingIsCheckedAndTheTermsAreShownAfterTheDelay) {
    launch({.termsDelayMs = 300});
    QSignalSpy terms(model.get(), &AppModel::termsPanelRequested);
    model->refresh();
    QTest::qWait(150);
    EXPECT_EQ(terms.size(), 0);
    ASSERT_TRUE(terms.wait(2000));
    EXPECT_EQ(script->calls(), 0u);
    EXPECT_FALSE(model->termsAccepted());
    // Only the first run's preferences are written to the state folder.
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::string>{"preferences.json"});

    // The spies exist before acceptTerms, so they catch the check it starts and the single close
    // request of the status panel.
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    QSignalSpy closed(model.get(), &AppModel::statusPanelCloseRequested);
    // Accepting stores both the terms version and the app version in the defaults INI file, and
    // the first check then writes history.json.
    model->acceptTerms();
    ASSERT_TRUE(waitForChecks(checks, 1));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(model->termsAccepted());
    QSettings stored(defaultsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("quorvane.backup.acceptedTermsVersion").toString(), termsVersion);
    EXPECT_EQ(stored.value("quorvane.backup.acceptedAppVersion").toString(),
              AppModel::appVersion());
    EXPECT_TRUE(fs::exists(stateFolder() / "history.json"));
}

// A saved history claims the log was read up to four days ago, yet the first check asks only from
// 129600 s (36·3600) before checkTime.
TEST_F(ModelFixture, LogWindowNeverReachesFurtherBackThan36Hours) {
    HistoryRecord old;
    old.logReadUpTo = addSeconds(now, -4 * day);
    JSONFileStore<HistoryRecord>(std::string(historyFileName), stateFolder()).save(old);
    script->answer = [](Date) { return readingOf({}); };
    launchAndCheck();
    // Moving `now` 600 s ahead makes the second check a new one rather than a repeat at the same
    // instant.
    now = addSeconds(now, 600);
    check();
    // The script records logSince under its own lock, because the answer runs off the test thread.
    std::lock_guard guard(script->lock);
    ASSERT_EQ(script->logSince.size(), 2u);
    EXPECT_EQ(script->logSince[0], addSeconds(checkTime, -129600));
    // The next check starts where the first one stopped reading.
    EXPECT_EQ(script->logSince[1], checkTime);
}

// With the log refused, logAllowed() becomes false, but both failed attempts of the disk still
// enter the history as failed events with a fixed text, and the saved file matches the model.
TEST_F(ModelFixture, LogNotAllowedIsPublishedAndFailedAttemptsAreStillRecorded) {
    script->answer = [](Date) { return failingNetworkDisk(LogReading::notAllowed()); };
    launchAndCheck();
    EXPECT_EQ(model->logAllowed(), false);
    int failed = 0;
    for (const HistoryEvent& event : model->history().events)
        if (event.kind == HistoryEvent::Kind::failed) {
            ++failed;
            EXPECT_EQ(event.text, "Attempt didn't finish");
        }
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(savedHistory(), model->history());
}

// A reader the test holds until it opens the gate.
struct Gate {
    // Guards `open`; both wait() and release() touch the flag only while holding it.
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;

    // The predicate form returns at once if release() came first, and it goes back to sleep on a
    // spurious wakeup.
    void wait() {
        std::unique_lock hold(lock);
        opened.wait(hold, [&] { return open; });
    }
    // The flag is set under the lock so that a waiter between its predicate test and going to
    // sleep cannot miss it; notify_all then wakes every reader held at the gate.
    void release() {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
};

// The first reading is held at the gate. Twenty preference edits and a refresh made meanwhile must
// start no second reading: one check runs, one is pending. After the release, exactly one more
// check follows, for two in all.
TEST_F(ModelFixture, OneCheckRunsAtATimeAndTriggersMeanwhileGiveOneMore) {
    // Shared so the copy of the lambda held by the script keeps the gate alive as long as it can
    // still be called.
    auto gate = std::make_shared<Gate>();
    script->answer = [gate](Date) {
        gate->wait();
        return readingOf({networkDisk({addSeconds(checkTime, -4 * hour)}, {})});
    };
    acceptTermsBeforeLaunch();
    launch();
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    // Waits until the first reading is really blocked, so every trigger below lands while it is
    // held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls() == 1; }, 5000));
    // The overdue stepper, a Check Now and a timer tick while the first check hangs.
    for (int step = 0; step < 20; ++step)
        model->editPrefs([](WatchPreferences& prefs) { ++prefs.overdueDays; });
    model->refresh();
    // Gives any queued trigger time to start a reading if it wrongly could.
    QTest::qWait(200);
    EXPECT_EQ(script->calls(), 1u);
    EXPECT_EQ(model->checksRunning(), 1);
    EXPECT_TRUE(model->checkPending());

    gate->release();
    ASSERT_TRUE(waitForChecks(checks, 2));
    // This extra pause shows that no third check follows the merged one.
    QTest::qWait(200);
    EXPECT_EQ(checks.size(), 2);
    EXPECT_EQ(script->calls(), 2u);
    EXPECT_EQ(model->checksRunning(), 0);
    EXPECT_FALSE(model->checkPending());
    EXPECT_EQ(savedHistory(), model->history());
}

// Threshold raised while a backup problem was announced: the problem is forgotten, not
// reported as fixed; a newer backup then fixes the next one for real.
TEST_F(ModelFixture, ResolvedNoticeOnlyWhenTheReadingShowsTheCauseGone) {
    // Alerts on and a 2-day threshold, with the last backup 2.5 days old: overdue, and announced
    // once.
    startBus();
    WatchPreferences prefs;
    prefs.alertsOn = true;
    prefs.overdueDays = 2;
    writePrefs(prefs);
    // With automatic backups off there is no "late" warning in between.
    const auto readingWith = [](std::vector<Date> completed) {
        CheckReading reading = readingOf({networkDisk(std::move(completed), {})});
        reading.reading.settings->automaticBackups = false;
        return reading;
    };
    // 2.5 days sits between the two thresholds used below: overdue at 2 days, not at 3.
    const Date last = addSeconds(checkTime, -2.5 * day);
    script->answer = [=](Date) { return readingWith({last}); };
    launchAndCheck();
    ASSERT_TRUE(hasIssue(model->issues(), IssueKind::overdue));
    ASSERT_TRUE(service->waitForNotifications(1));

    const auto titles = [&] {
        std::vector<std::string> posted;
        for (const QJsonObject& notification : service->notifications())
            posted.push_back(notification["summary"].toString().toStdString());
        return posted;
    };
    // At 3 days the backup is no longer overdue. The issue disappears and `alerted` is emptied,
    // but no resolved notification is posted; only three are counted at the end.
    model->editPrefs([](WatchPreferences& p) { p.overdueDays = 3; });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !hasIssue(model->issues(), IssueKind::overdue); }, 5000));
    EXPECT_TRUE(model->history().alerted.empty());
    // Back to two days: announced again, as a new problem.
    model->editPrefs([](WatchPreferences& p) { p.overdueDays = 2; });
    ASSERT_TRUE(service->waitForNotifications(2));
    // A backup completes: that is a fix.
    {
        std::lock_guard guard(script->lock);
        // Swapped under the script's lock because a reading may call the answer from another
        // thread; the new completion is one hour old, which ends the overdue state.
        script->answer = [=](Date) { return readingWith({last, addSeconds(checkTime, -hour)}); };
    }
    check();
    ASSERT_TRUE(service->waitForNotifications(3));
    // The pause shows that no fourth notification follows the resolved one.
    QTest::qWait(200);
    const auto posted = titles();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], posted[1]);
    EXPECT_EQ(posted[2], "Backups are working again");
}

// A check that reads no new log lines keeps the reason the newest line gave, also after a
// restart, and the notification carries that reason.
TEST_F(ModelFixture, FailureReasonStaysWhileNoNewLogLineSaysOtherwise) {
    // The log line is returned only while `since` lies before its time. The first check therefore
    // reads it, and later checks, which start from where reading stopped, get no lines.
    BackupDestination disk =
        networkDisk({addSeconds(checkTime, -3 * hour)},
                    {addSeconds(checkTime, -2 * hour), addSeconds(checkTime, -1 * hour)});
    disk.resultCode = 19;
    script->answer = [disk](Date since) {
        const Date logged = addSeconds(checkTime, -1 * hour);
        std::vector<LogEntry> lines;
        if (since < logged)
            lines.push_back(
                {"NAConnectToServerSync failed with error: 60 for url smb://nas", logged});
        return readingOf({disk}, LogReading::lines(lines));
    };
    launchAndCheck();
    // The reason is keyed by the destination id, and its title comes from the logged server error.
    ASSERT_TRUE(model->reasons().contains("NAS-1"));
    const FailureReason first = model->reasons().at("NAS-1");
    EXPECT_EQ(first.title, "Your NAS didn't respond in time.");
    now = addSeconds(now, 600);
    check();
    // A check with no new lines keeps the whole reason unchanged.
    EXPECT_EQ(model->reasons().at("NAS-1"), first);

    // Destroying the model and launching again shows that the reason is restored from saved state;
    // only the key and the title are compared after the restart.
    model = nullptr;
    now = addSeconds(now, 600);
    launch();
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    ASSERT_TRUE(waitForChecks(checks, 1));
    ASSERT_TRUE(model->reasons().contains("NAS-1"));
    EXPECT_EQ(model->reasons().at("NAS-1").key, first.key);
    EXPECT_EQ(model->reasons().at("NAS-1").title, first.title);
}

// A regular file named blocker makes creating blocker/state impossible. The check must still
// finish with the failing issue and a check time.
TEST_F(ModelFixture, CheckCompletesWhenTheStateFolderCannotBeWritten) {
    // The state folder would have to be made inside a regular file.
    std::ofstream(dirs.filePath("blocker").toStdString()) << "x";
    script->answer = [](Date) { return failingNetworkDisk(); };
    acceptTermsBeforeLaunch();
    AppModel::Setup s = setup();
    s.stateFolder = dirs.filePath("blocker/state").toStdString();
    model = std::make_unique<AppModel>(std::move(s));
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    ASSERT_TRUE(waitForChecks(checks, 1));
    EXPECT_TRUE(hasIssue(model->issues(), IssueKind::failing));
    EXPECT_TRUE(model->checkedAt());
    // The profile change still applies in memory (weekly, 10 days) and starts a second check,
    // though nothing can be saved.
    model->setProfile(UsageProfile::weekly);
    EXPECT_EQ(model->prefs().overdueDays, 10);
    ASSERT_TRUE(waitForChecks(checks, 2));
}

// One rule for the three stores. A folder other users may change is neither read nor written
// (what was planted there is ignored), and the user is told once.
TEST_F(ModelFixture, AStateFolderOthersMayChangeIsNotUsedAndTheUserIsToldOnce) {
    // Planted preferences with 9 overdue days and an ntfy channel, in a folder opened to everyone.
    // The model must use neither, must report a problem that names the folder path, and must write
    // nothing there across two checks.
    startBus();
    WatchPreferences planted;
    planted.overdueDays = 9;
    planted.ntfy = NtfyChannel{"https://elsewhere.example", "planted-topic-0123456789", true};
    writePrefs(planted);
    fs::permissions(stateFolder(), fs::perms::all);
    launchAndCheck();
    now = addSeconds(now, 600);
    check();
    EXPECT_NE(model->prefs().overdueDays, 9);
    EXPECT_FALSE(model->prefs().ntfy);
    ASSERT_TRUE(model->stateFolderProblem());
    EXPECT_NE(model->stateFolderProblem()->find(stateFolder().string()), std::string::npos);
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::string>{"preferences.json"});
    // The planted file is left byte-for-byte as decoded, and no history or secrets file is added.
    EXPECT_EQ(savedPrefs(), planted);
    ASSERT_TRUE(service->waitForNotifications(1));
    // The pause shows that the second check does not post a second notice.
    QTest::qWait(300);
    ASSERT_EQ(service->notifications().size(), 1);
    EXPECT_EQ(service->notifications()[0]["summary"], "Quorvane Ombrel can't save anything");
}

// A link to a folder of ours is followed by every store, the secrets included.
TEST_F(ModelFixture, ALinkToAFolderOfOursIsFollowedByEveryStore) {
    // The state folder is a symlink to real-state. After a check and setting a topic, all three
    // store files sit in the real folder, and no folder problem is reported.
    const fs::path real = dirs.filePath("real-state").toStdString();
    fs::create_directories(real);
    fs::create_symlink(real, stateFolder());
    launchAndCheck();
    model->setNtfyTopic("quorvane-mac-0123456789abcdef");
    EXPECT_FALSE(model->stateFolderProblem());
    EXPECT_EQ(filesIn(real),
              (std::vector<std::string>{"history.json", "preferences.json", "secrets.json"}));
    EXPECT_EQ(model->ntfyTopic(), "quorvane-mac-0123456789abcdef");
}

// An older version's topic leaves the preferences only once the secret store holds it.
TEST_F(ModelFixture, TheTopicStaysInThePreferencesWhileTheSecretStoreCannotTakeIt) {
    // Preferences as an older version saved them, with the topic inside the ntfy channel.
    WatchPreferences prefs;
    prefs.ntfy = NtfyChannel{"https://ntfy.sh", "quorvane-mac-0123456789abcdef", true};
    writePrefs(prefs);
    {
        // No file may grow past a few bytes while the model starts: the secret can't be
        // written (a full disk, as even the superuser meets it).
        struct rlimit before {};
        ::getrlimit(RLIMIT_FSIZE, &before);
        // Copying keeps the hard limit and lowers only the soft file-size limit, to 16 bytes.
        struct rlimit tiny = before;
        tiny.rlim_cur = 16;
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the test
        // process; both the limit and the handler are restored right after launch.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        launch();
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    // The secret store holds nothing, so ntfyTopic() is empty even though the in-memory
    // preferences and the preferences file still carry the topic.
    EXPECT_EQ(model->ntfyTopic(), "");
    ASSERT_TRUE(model->prefs().ntfy);
    EXPECT_EQ(model->prefs().ntfy->topic, "quorvane-mac-0123456789abcdef");
    EXPECT_EQ(savedPrefs().ntfy, prefs.ntfy);
    // A second launch without the limit moves the topic into the secret store and blanks it in the
    // preferences file.
    model = nullptr;
    launch();
    EXPECT_EQ(model->ntfyTopic(), "quorvane-mac-0123456789abcdef");
    EXPECT_EQ(savedPrefs().ntfy->topic, "");
}

// Table-driven: each row acts, then the saved preferences must satisfy its predicate and equal the
// model's, and `checks` says whether a new reading must follow. Rows run in order and build on
// each other: "back from away" undoes "away", and "clear on purpose" clears the marker the row
// before it set.
TEST_F(ModelFixture, SettingsActionsSaveThePreferencesAndCheckAgain) {
    launchAndCheck();
    // Its preference key is "overdue:NAS-1", the kind and destination joined by a colon, as the
    // rows below expect.
    const Issue issue{IssueKind::overdue, "NAS-1", HealthLevel::amber, "late", {}, {}};
    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<bool(const WatchPreferences&)> saved;
        bool checks;
    };
    const Row rows[] = {
        {"weekly profile", [&] { model->setProfile(UsageProfile::weekly); },
         [](const WatchPreferences& p) {
             return p.profile == UsageProfile::weekly && p.overdueDays == 10;
         },
         true},
        {"away", [&] { model->setAway("NAS-1", addSeconds(now, 7 * day)); },
         [&](const WatchPreferences& p) {
             return p.awayUntil.at("NAS-1") == addSeconds(now, 7 * day);
         },
         true},
        {"back from away", [&] { model->setAway("NAS-1", std::nullopt); },
         [](const WatchPreferences& p) { return p.awayUntil.empty(); }, true},
        {"snooze checks nothing", [&] { model->snooze(issue, 4); },
         [&](const WatchPreferences& p) {
             // A 4-hour snooze is stored as now + 14400 s.
             return p.snoozedUntil.at("overdue:NAS-1") == addSeconds(now, 4 * hour);
         },
         false},
        {"on purpose twice is listed once",
         [&] {
             model->markOnPurpose(issue);
             model->markOnPurpose(issue);
         },
         [](const WatchPreferences& p) {
             // Marking the same issue twice leaves a single entry.
             return p.onPurpose == std::vector<std::string>{"overdue:NAS-1"};
         },
         true},
        {"clear on purpose", [&] { model->clearOnPurpose(); },
         [](const WatchPreferences& p) { return !p.onPurpose.has_value(); }, true},
    };
    for (const Row& row : rows) {
        const std::size_t before = script->calls();
        row.act();
        EXPECT_TRUE(row.saved(savedPrefs())) << row.name;
        EXPECT_EQ(model->prefs(), savedPrefs()) << row.name;
        if (row.checks)
            EXPECT_TRUE(QTest::qWaitFor([&] { return script->calls() > before; }, 3000))
                << row.name;
        else
            EXPECT_EQ(script->calls(), before) << row.name;
        // Waits for the row's check to end, so the next row's `before` count is not raised by it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->checksRunning() == 0; }, 3000));
    }
}

// Turning the login item on writes the autostart desktop entry under the test's config folder;
// turning it off must make startsAtLogin() false again.
TEST_F(ModelFixture, LoginItemFollowsTheAutostartEntry) {
    launch();
    EXPECT_FALSE(model->startsAtLogin());
    model->setStartAtLogin(true);
    EXPECT_TRUE(model->startsAtLogin());
    EXPECT_TRUE(QFile::exists(dirs.filePath("config/autostart/quorvane-ombrel.desktop")));
    model->setStartAtLogin(false);
    EXPECT_FALSE(model->startsAtLogin());
}

// A 400 ms interval must produce at least two readings within 5 s.
TEST_F(ModelFixture, TimerAndWakeStartChecks) {
    acceptTermsBeforeLaunch();
    launch({.checkIntervalMs = 400, .wakeDelayMs = 100});
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls() >= 2; }, 5000)) << "timer";

    model = nullptr;
    // The second model checks at launch; the test waits for that check to end before counting.
    launch({.wakeDelayMs = 200});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->checksRunning() == 0; }, 3000));
    const std::size_t before = script->calls();
    QSignalSpy update(model.get(), &AppModel::updateCheckDue);
    // Only 100 ms is allowed, and the spy is cleared, so the later wait sees only the signal
    // caused by the wake.
    update.wait(100); // the start-up's own
    update.clear();
    // Nothing is read within 100 ms of the wake. updateCheckDue comes after the 200 ms wake delay,
    // followed by exactly one reading.
    model->systemDidWake();
    QTest::qWait(100);
    EXPECT_EQ(script->calls(), before);
    ASSERT_TRUE(update.wait(2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return script->calls() == before + 1; }, 3000));
}

// Each row builds a fresh machine. A line appears only if the Photos library folder exists; an
// exclusion by "~/Pictures" or by the full library path changes its opening text, and an exclusion
// without a library gives no line.
TEST_F(ModelFixture, PhotosLineDependsOnTheLibraryAndItsExclusion) {
    struct Row {
        const char* name;
        bool library;
        std::vector<std::string> excluded;
        std::optional<std::string> starts;
    };
    const Row rows[] = {
        {"no library", false, {}, std::nullopt},
        {"library", true, {}, "Photos: if iCloud Photos is set to Optimize Mac Storage"},
        {"excluded by tilde", true, {"~/Pictures"}, "Your Photos library is excluded"},
        {"excluded by full path",
         true,
         {"/Users/ann/Pictures/Photos Library.photoslibrary"},
         "Your Photos library is excluded"},
        {"excluded but missing", false, {"~/Pictures"}, std::nullopt},
    };
    acceptTermsBeforeLaunch();
    for (const Row& row : rows) {
        testing::TempMac machine;
        if (row.library)
            machine.mkdir("/Users/ann/Pictures/Photos Library.photoslibrary");
        // The row's excluded paths are set on the reading's settings for every check of that row's
        // model.
        script->answer = [excluded = row.excluded](Date) {
            CheckReading reading = readingOf({});
            reading.reading.settings->excludedPaths = excluded;
            return reading;
        };
        AppModel::Setup s = setup();
        s.mac = machine.mac();
        AppModel one(std::move(s));
        QSignalSpy checks(&one, &AppModel::checkFinished);
        ASSERT_TRUE(waitForChecks(checks, 1)) << row.name;
        const auto line = one.photosLine();
        EXPECT_EQ(line.has_value(), row.starts.has_value()) << row.name;
        if (line && row.starts) {
            EXPECT_TRUE(line->starts_with(*row.starts)) << row.name << ": " << *line;
        }
    }
}

// The road of one event: two failed attempts on a network disk that does not answer, then a
// new backup.
TEST_F(ModelFixture, FailingNetworkDiskIsAnnouncedOnceAndItsResolutionToo) {
    // Alerts on, a disk whose last completion is three hours old, two failed attempts, and a log
    // line of a server timeout at the second attempt.
    startBus();
    WatchPreferences prefs;
    prefs.alertsOn = true;
    writePrefs(prefs);
    const Date last = addSeconds(checkTime, -3 * hour);
    const std::vector<Date> attempts{addSeconds(checkTime, -2 * hour),
                                     addSeconds(checkTime, -1 * hour)};
    script->answer = [=](Date) {
        return readingOf(
            {networkDisk({last}, attempts)},
            LogReading::lines(
                {{"NAConnectToServerSync failed with error: 60 for url smb://nas", attempts[1]}}));
    };
    launchAndCheck();
    ASSERT_TRUE(service->waitForNotifications(1));
    const QJsonObject first = service->notifications()[0];
    const std::string title = "Backups to Living-room NAS (network) are failing";
    EXPECT_EQ(first["summary"].toString().toStdString(), title);
    const auto failing = std::find_if(model->issues().begin(), model->issues().end(),
                                      [](const Issue& i) { return i.kind == IssueKind::failing; });
    ASSERT_NE(failing, model->issues().end());
    // The body is the issue's detail followed by the reason title taken from the log line.
    EXPECT_EQ(first["body"].toString().toStdString(),
              *failing->detail + " Your NAS didn't respond in time.");
    // Both the title and the time of the alert are kept in history under the key "failing:NAS-1".
    EXPECT_EQ(model->history().alertedTitles.at("failing:NAS-1"), title);
    EXPECT_EQ(model->history().alerted.at("failing:NAS-1"), checkTime);
    EXPECT_EQ(savedHistory(), model->history());

    // The same problem ten minutes later is not announced again.
    now = addSeconds(now, 600);
    check();

    // A new backup completes.
    now = addSeconds(now, 600);
    script->answer = [=](Date) {
        // A completion at checkTime + 900 is newer than both failed attempts, so the failure
        // counts as resolved.
        return readingOf({networkDisk({last, addSeconds(checkTime, 900)}, attempts)});
    };
    check();
    ASSERT_TRUE(service->waitForNotifications(2));
    // The pause shows that no third notification is posted.
    QTest::qWait(200);
    const auto posted = service->notifications();
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[1]["summary"], "Backups are working again");
    // The resolved body repeats the stored alert title, and both history entries for the key are
    // then removed.
    EXPECT_EQ(posted[1]["body"].toString().toStdString(), "This is resolved: " + title + ".");
    EXPECT_FALSE(model->history().alerted.contains("failing:NAS-1"));
    EXPECT_FALSE(model->history().alertedTitles.contains("failing:NAS-1"));
    EXPECT_EQ(savedHistory(), model->history());
}

// Preferences are not written here, so the model's own default preferences apply. With alerts off,
// nothing at all reaches the fake service, not even a permission query, within 300 ms after a
// failing check.
TEST_F(ModelFixture, WithAlertsOffNothingIsPosted) {
    startBus();
    script->answer = [](Date) { return failingNetworkDisk(); };
    launchAndCheck();
    EXPECT_TRUE(hasIssue(model->issues(), IssueKind::failing));
    EXPECT_EQ(savedHistory(), model->history());
    QTest::qWait(300);
    EXPECT_TRUE(service->calls().isEmpty());
}

// One row per service behaviour, each with a fresh bus, service and model. The first check never
// shows the blocked issue, because the service's answer is not awaited. Once the answer or its 2 s
// limit has come, the next check shows an amber issue exactly when the service is unusable.
TEST_F(ModelFixture, UnavailableNotificationServiceShowsAlertsTurnedOffAtTheNextCheck) {
    struct Row {
        const char* name;
        std::optional<QStringList> service;
        bool blocked;
        // Only the last row runs with no session bus at all.
        bool bus = true;
    };
    const Row rows[] = {
        {"answering service", QStringList{}, false},
        {"no service", std::nullopt, true},
        {"errors", QStringList{"--errors"}, true},
        {"never answers", QStringList{"--silent"}, true},
        {"no session bus at all", std::nullopt, true, false},
    };
    WatchPreferences prefs;
    prefs.alertsOn = true;
    writePrefs(prefs);
    acceptTermsBeforeLaunch();
    for (const Row& row : rows) {
        // The previous row's service goes before a new bus is started.
        service.reset();
        if (row.bus)
            startBus(row.service);
        script->answer = [](Date) { return failingNetworkDisk(); };
        launch();
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        ASSERT_TRUE(waitForChecks(checks, 1)) << row.name;
        EXPECT_FALSE(hasIssue(model->issues(), IssueKind::notificationsBlocked)) << row.name;
        // Nothing waits for the service: the check was folded in before its answer came.
        if (row.service && row.service->contains("--silent")) {
            EXPECT_FALSE(model->notificationsBlocked()) << row.name;
        }
        // The answer arrives on its own; a service that never answers counts after 2 s.
        (void)QTest::qWaitFor([&] { return model->notificationsBlocked(); }, 4000);
        EXPECT_EQ(model->notificationsBlocked(), row.blocked) << row.name;
        check();
        const auto issue =
            std::find_if(model->issues().begin(), model->issues().end(),
                         [](const Issue& i) { return i.kind == IssueKind::notificationsBlocked; });
        ASSERT_EQ(issue != model->issues().end(), row.blocked) << row.name;
        if (row.blocked) {
            EXPECT_EQ(issue->title, "Alerts are turned off in System Settings");
            EXPECT_EQ(issue->level, HealthLevel::amber);
        }
        // Model first, then service, then bus, so nothing outlives what it talks to.
        model = nullptr;
        service.reset();
        bus.reset();
    }
}

// Each row starts from default preferences. alertsOn is saved only when the service answers;
// otherwise alertsRefused() becomes true and the file keeps alerts off.
TEST_F(ModelFixture, TurningOnAlertsDependsOnTheServiceAnswering) {
    struct Row {
        const char* name;
        bool bus;
        bool answering;
    };
    for (const Row& row : {Row{"answering", true, true}, Row{"no service", true, false},
                           Row{"no session bus", false, false}}) {
        writePrefs({});
        if (row.bus)
            startBus(row.answering ? std::optional<QStringList>(QStringList{}) : std::nullopt);
        launch();
        model->turnOnAlerts();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->prefs().alertsOn || model->alertsRefused(); }, 4000))
            << row.name;
        EXPECT_EQ(model->prefs().alertsOn, row.answering) << row.name;
        EXPECT_EQ(model->alertsRefused(), !row.answering) << row.name;
        EXPECT_EQ(savedPrefs().alertsOn, row.answering) << row.name;
        model = nullptr;
        service.reset();
        bus.reset();
    }
}

// The service refused once, then the user turns alerts on and the service grants them: the
// warning goes at once and does not come back with the next check.
TEST_F(ModelFixture, GrantedAlertsClearAnEarlierBlock) {
    // The bus has no service, so the stored alertsOn ends in a blocked state.
    WatchPreferences prefs;
    prefs.alertsOn = true;
    writePrefs(prefs);
    startBus(std::nullopt);
    launchAndCheck();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->notificationsBlocked(); }, 4000));
    model->editPrefs([](WatchPreferences& p) { p.alertsOn = false; });
    // A service now answers on the same bus. Granting alerts clears the block at once, before any
    // new check.
    service = std::make_unique<testing::FakeNotificationService>(*bus);
    model->turnOnAlerts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->prefs().alertsOn; }, 4000));
    EXPECT_FALSE(model->notificationsBlocked());
    // Waits for checks already running to end, so check() runs a fresh one that must not bring the
    // issue back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->checksRunning() == 0; }, 3000));
    check();
    EXPECT_FALSE(hasIssue(model->issues(), IssueKind::notificationsBlocked));
}

// Turning the summary on saves lastWeekly = now and the flag in one step. No summary comes after 6
// days; one comes at 7 days, and lastWeekly moves to that check's time.
TEST_F(ModelFixture, WeeklySummaryComesAWeekAfterItIsTurnedOn) {
    startBus();
    WatchPreferences prefs;
    prefs.alertsOn = true;
    writePrefs(prefs);
    launchAndCheck();
    model->setWeeklySummary(true);
    EXPECT_EQ(savedHistory().lastWeekly, now);
    EXPECT_EQ(savedPrefs().weeklySummaryOn, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->checksRunning() == 0; }, 3000));
    now = addSeconds(now, 6 * day);
    check();
    // The notifications of this check have been sent once a later call is answered.
    bool answered = false;
    // The query is answered after the notifications posted before it, so once `answered` is true
    // nothing from the 6-day check is still on its way.
    model->notifier().currentlyAllowed([&](bool) { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 3000));
    // Weekly summaries are told apart from other notifications by their suppress-sound hint.
    auto summaries = [&] {
        QList<QJsonObject> quiet;
        for (const QJsonObject& posted : service->notifications())
            if (posted["hints"].toObject()["suppress-sound"] == true)
                quiet << posted;
        return quiet;
    };
    EXPECT_TRUE(summaries().isEmpty());
    now = addSeconds(now, day);
    check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return summaries().size() == 1; }, 3000));
    EXPECT_EQ(summaries()[0]["summary"].toString().toStdString().empty(), false);
    EXPECT_EQ(model->history().lastWeekly, now);
    EXPECT_EQ(savedHistory().lastWeekly, now);
}

// The first posted notification has id 1. Clicking it requests the status panel only after a delay
// of at least 850 ms.
TEST_F(ModelFixture, ClickOpensTheStatusPanelShortlyAfterwardsWhileTheModelLives) {
    startBus();
    WatchPreferences prefs;
    prefs.alertsOn = true;
    writePrefs(prefs);
    script->answer = [](Date) { return failingNetworkDisk(); };
    launchAndCheck();
    ASSERT_TRUE(service->waitForNotifications(1));
    // Once a later call is answered, the notification's id is known to the model.
    bool answered = false;
    model->notifier().currentlyAllowed([&](bool) { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 3000));

    QSignalSpy panel(model.get(), &AppModel::statusPanelRequested);
    QElapsedTimer clicked;
    clicked.start();
    service->click(1);
    ASSERT_TRUE(panel.wait(3000));
    EXPECT_GE(clicked.elapsed(), 850);

    // A click whose delay outlives the model does nothing.
    service->click(1);
    QTest::qWait(300);
    model = nullptr;
    QTest::qWait(900);
}

} // namespace
} // namespace quorvane
