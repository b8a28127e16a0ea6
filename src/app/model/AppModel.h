#pragma once

#include "alerting/OffMacRequest.h"
#include "assistance/Explain.h"
#include "assistance/UpdateFeed.h"
#include "base/Date.h"
#include "base/Machine.h"
#include "checks/Coverage.h"
#include "checks/RecoveryAnswer.h"
#include "cycle/CheckReading.h"
#include "health/Issue.h"
#include "health/Preferences.h"
#include "history/History.h"
#include "history/JSONFileStore.h"
#include "model/Clock.h"
#include "othertools/ToolStatus.h"
#include "timemachine/DestinationInfo.h"
#include "timemachine/Reasons.h"
#include "timemachine/TimeMachineSettings.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class DesktopNotifications;
class LoginItem;
class MetricsFileWriter;
class SecretStore;
class NotificationClicks;
class Notifier;
class SystemWake;
class UserDefaults;

// The version of the terms of use this build asks the user to accept.
inline constexpr const char* termsVersion = "2026-11-30.3";

// The running application's state and check cycle, on the main thread. Each check reads the
// watched Mac on a background thread and folds the result in here; one check runs at a time.
// Every change is saved as it is made, so nothing waits at exit.
class AppModel : public QObject {
    Q_OBJECT
public:
    // Reads one check's worth of the watched Mac; called on a background thread.
    using Reader = std::function<CheckReading(const Machine& mac, Date logSince,
                                              const WatchPreferences& prefs, Date now)>;

    struct Timings {
        int checkIntervalMs = 600'000;
        int wakeDelayMs = 60'000;
        int termsDelayMs = 1'500;
    };

    // Everything the model needs from outside; the defaults are the real ones.
    struct Setup {
        Machine mac;
        std::optional<std::filesystem::path> stateFolder; // none: nowhere to keep state
        Clock clock = currentDate;
        QString userDefaultsFile;
        QString loginItemFile;
        QString executable;
        QDBusConnection sessionBus{QString()};
        QDBusConnection systemBus{QString()};
        Reader reader;
        Timings timings;
        // Where Pushover alerts go; only tests change it.
        std::string pushoverURL{pushoverEndpoint};
        // The update feed (its signature is the same address + ".sig") and the Ed25519 key that
        // signs it, 44 Base64 characters; both are set when the program is built.
        std::string updateFeedURL{QUORVANE_UPDATE_FEED_URL};
        std::string updatePublicKey{QUORVANE_UPDATE_PUBLIC_KEY};

        // The watched Mac of the environment, the real state folder, settings file, login item
        // and buses.
        static Setup fromEnvironment();
    };

    explicit AppModel(Setup setup, QObject* parent = nullptr);
    ~AppModel() override;

    // Published state.
    const std::optional<SettingsReading>& reading() const { return reading_; }
    const std::optional<BackupRunState>& run() const { return run_; }
    const std::vector<Issue>& issues() const { return issues_; }
    const std::map<std::string, FailureReason>& reasons() const { return reasons_; }
    std::optional<bool> logAllowed() const { return logAllowed_; }
    std::optional<Date> checkedAt() const { return checkedAt_; }
    const WatchPreferences& prefs() const { return prefs_; }
    const HistoryRecord& history() const { return history_; }
    const std::vector<CoverageResult>& coverage() const { return coverage_; }
    bool coverageRunning() const { return coverageRunning_; }
    const std::set<std::string>& unreachable() const { return unreachable_; }
    const std::vector<ToolStatus>& otherTools() const { return otherTools_; }
    const std::map<std::string, std::string>& aiText() const { return aiText_; }
    const std::set<std::string>& aiBusy() const { return aiBusy_; }
    bool notificationsBlocked() const { return notificationsBlocked_; }
    bool alertsRefused() const { return alertsRefused_; }
    bool startsAtLogin() const { return startsAtLogin_; }
    bool updateChecking() const { return updateChecking_; }
    const std::optional<UpdateOutcome>& update() const { return update_; }
    bool termsAccepted() const { return termsAccepted_; }
    // Why nothing is saved: the state folder belongs to another user or others may change it (a
    // sentence naming the folder); none while the folder is used.
    const std::optional<std::string>& stateFolderProblem() const { return stateFolderProblem_; }
    // Why the metrics file (`prefs().metricsFile`) could not be written the last time a check
    // tried; none while it is written, or before a check has tried.
    std::optional<std::string> metricsFileProblem() const;

    // Derived state.
    const std::vector<Issue>& visibleIssues() const { return issues_; }
    std::optional<TimeMachineSettings> settings() const;
    // The overall level; unknown until a check has been folded in by this process.
    HealthLevel iconLevel() const;
    bool isBackingUp() const;
    std::string iconAccessibilityLabel() const;
    std::optional<RecoveryAnswer> recovery() const;
    std::string trackRecord() const;
    std::optional<std::string> photosLine() const;
    static QString appVersion();
    Date firstLaunchDate() const { return firstLaunch_; }
    // Checks started and not yet folded in: 0 or 1.
    int checksRunning() const { return checksRunning_; }
    // Whether another check follows the one running.
    bool checkPending() const { return checkPending_; }
    const Machine& mac() const { return mac_; }
    Notifier& notifier() { return *notifier_; }

    // Actions.
    void refresh();
    void acceptTerms();
    void setProfile(UsageProfile profile);
    // Saves the preferences as they are after `edit` and checks again.
    void editPrefs(const std::function<void(WatchPreferences&)>& edit);
    void savePrefs();
    void setStartAtLogin(bool on);
    void setAway(const std::string& destinationID, std::optional<Date> until);
    void snooze(const Issue& issue, double hours);
    void markOnPurpose(const Issue& issue);
    void clearOnPurpose();
    void setWeeklySummary(bool on);
    void turnOnAlerts();
    // The system's notification settings have no page to open on this platform.
    void openNotificationSettings() {}

    // The system woke from sleep: a check and the update check follow after the wake delay.
    void systemDidWake();

    // Folders checked for files that live only in iCloud. Adding one (a path the user chose)
    // checks them all again; removing one drops its result.
    void addCoverageFolder(const std::string& path);
    void removeCoverageFolder(const std::string& path);
    // Checks every coverage folder on a background thread, 20 seconds at most per folder; does
    // nothing while a run is in progress.
    void runCoverage();

    // The guided restore test: start (or start again), check whether the user restored the file,
    // and the two places the user is sent to. Starting and checking work on the files in the
    // background; the result lands later, with a `changed()`. A start waits for a check that
    // is reading, and a check waits for a start.
    void startRestoreTest();
    // Why the last start failed (the file system's words); none after a start that worked.
    const std::optional<std::string>& restoreStartError() const { return restoreStartError_; }
    void checkRestore();
    // Whether a start or a check of the restore test is still at work on the files.
    bool restoreTestBusy() const {
        return restoreStartRunning_ || restoreStartPending_ || restoreChecks_ > 0;
    }
    void showRestoreFolder();
    void openTimeMachine();

    // The update check. Automatic checks run at most once a day and only with accepted terms;
    // a manual one runs at once unless a check is running already.
    void checkForUpdateIfDue();
    void checkForUpdate(bool manual);
    // Opens the download page of an available update in the browser.
    void openUpdateDownload();

    // Explains `issue` in plain words with the language model, one request per issue at a time;
    // the answer, or why there is none, lands in aiText.
    void explain(const Issue& issue);
    // Whether an explanation can be had now; asks the local model server when one is set, and
    // otherwise goes by the system the last check read.
    void aiAvailability(std::function<void(AIAvailability)> done);
    // Sets the local model server (an empty address turns it off) and its model name; an address
    // that is not on this machine is refused, and the reason returned.
    std::optional<std::string> setLocalModel(const std::string& url, const std::string& name);

    // Off-Mac alerts. The topic and the Pushover keys live in the secret store, never in the
    // preferences; every change of them re-decides whether alerts are forwarded.
    std::string pushoverUserKey() const;
    std::string pushoverAppToken() const;
    // Both trim white space and line breaks first.
    void setPushoverUserKey(const std::string& key);
    void setPushoverAppToken(const std::string& token);
    std::string ntfyTopic() const;
    // The preferences' channel with the stored topic; none without a channel.
    std::optional<NtfyChannel> ntfyChannel() const;
    // Stores the topic; the first topic makes a channel on the public server, switched off
    // until the user has subscribed on the phone.
    void setNtfyTopic(const std::string& topic);
    // The requests one alert makes: ntfy first, then Pushover. A test also uses an ntfy channel
    // that is switched off.
    std::vector<OffMacRequest> offMacRequests(const std::string& title, const std::string& body,
                                              bool urgent, bool test) const;
    // Some service is filled in well enough to take a test.
    bool offMacConfigured() const;
    // Forwards the notifier's messages while some channel would send, and only then.
    void configureOffMac();
    void sendOffMac(const std::string& title, const std::string& body, bool urgent, bool test);
    void sendOffMacTest();
    // What the last send said about the services configured now; none when nothing applies.
    std::optional<std::string> offMacLastNote() const;
    // A topic an older version kept in the preferences goes to the secret store.
    void moveTopicOutOfPreferences();

    // The heartbeat: a ping after every check, so a service notices when the pings stop. Its
    // URL is a secret; a URL with a problem is refused (the problem is returned) and never kept.
    std::string heartbeatURL() const;
    std::optional<std::string> setHeartbeatURL(const std::string& url);
    // Pings now, as after a check: the URL, or its "/fail" address while the level is red.
    void sendHeartbeat();
    void sendHeartbeatTest() { sendHeartbeat(); }

signals:
    // Published state changed.
    void changed();
    // A check was folded in.
    void checkFinished();
    // Open this web address in the browser.
    void urlOpenRequested(const QString& url);
    // Open the status panel (a notification was clicked).
    void statusPanelRequested();
    // Keep the status panel open and show the terms in it (they are not accepted yet).
    void termsPanelRequested();
    // The terms were accepted: the status panel may close.
    void statusPanelCloseRequested();
    // The update check should run if it is due (after start-up, acceptance and wake).
    void updateCheckDue();

private:
    struct Finished;
    void startCheck();
    void beginRestoreStart();
    void finishRestoreStart(std::optional<RestoreTestState> started, std::string error);
    void finishCheck(const Finished& finished);
    void apply(const Finished& finished);
    void savePreferences();
    void sendOffMacRequests(std::vector<OffMacRequest> requests);
    void writeMetrics();
    OffMacSecrets offMacSecrets() const;

    Machine mac_;
    Clock clock_;
    Reader reader_;
    Timings timings_;
    // Why the state folder is not used, with the folder; set before the stores below are made,
    // which then get no folder at all.
    std::optional<std::string> stateFolderProblem_;

    std::optional<SettingsReading> reading_;
    std::optional<BackupRunState> run_;
    std::vector<Issue> issues_;
    std::map<std::string, FailureReason> reasons_;
    std::optional<bool> logAllowed_;
    std::optional<Date> checkedAt_;
    WatchPreferences prefs_;
    HistoryRecord history_;
    std::vector<CoverageResult> coverage_;
    bool coverageRunning_ = false;
    std::set<std::string> unreachable_;
    std::vector<ToolStatus> otherTools_;
    std::map<std::string, std::string> aiText_;
    std::set<std::string> aiBusy_;
    bool notificationsBlocked_ = false;
    bool alertsRefused_ = false;
    bool startsAtLogin_ = false;
    bool updateChecking_ = false;
    std::optional<UpdateOutcome> update_;
    std::optional<std::string> restoreStartError_;
    bool termsAccepted_ = false;

    bool photosLibraryExists_ = false;
    // The watched Mac's system, as the last check read it.
    std::optional<OSVersion> os_;
    bool restoreStartRunning_ = false;
    bool restoreStartPending_ = false;
    int restoreChecks_ = 0;
    Date firstLaunch_{};
    int checksRunning_ = 0;
    bool checkPending_ = false;
    // The preferences the last check was folded with.
    std::optional<WatchPreferences> checkedWith_;

    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<SecretStore> secrets_;
    std::string pushoverURL_;
    std::string updateFeedURL_;
    std::string updatePublicKey_;
    JSONFileStore<WatchPreferences> prefsStore_;
    JSONFileStore<HistoryRecord> historyStore_;
    DesktopNotifications* notifications_ = nullptr;
    Notifier* notifier_ = nullptr;
    NotificationClicks* clicks_ = nullptr;
    SystemWake* wake_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    MetricsFileWriter* metricsWriter_ = nullptr;
    // The file the last finished write was for, and why it failed (none: it was written).
    std::optional<std::pair<std::string, std::optional<std::string>>> metricsWritten_;
    QTimer timer_;
};

// The preferences file in the state folder.
inline constexpr const char* preferencesFileName = "preferences.json";

} // namespace quorvane
