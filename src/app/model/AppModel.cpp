/*
 * Holds the application's state and runs its repeating backup check. The constructor builds stores
 * and helpers from a Setup, loads preferences and history, and starts refresh from a timer, on
 * system wake and after setters. Each check reads the machine on a background thread using copies
 * of the current state; apply then folds the result in on the main thread, which runs applyCheck,
 * saves history, plans alerts, sends the heartbeat and writes the metrics file before emitting
 * changed. Counters and flags keep checks and restore-test starts from overlapping. Network
 * callbacks for updates, off-machine messages, the heartbeat and the local model hold a QPointer
 * and do nothing once the model is gone.
 */
#include "model/AppModel.h"

#include "alerting/Heartbeat.h"
#include "alerting/NotificationPlan.h"
#include "assistance/LocalModel.h"
#include "checks/RestoreTest.h"
#include "cycle/ApplyCheck.h"
#include "cycle/Published.h"
#include "health/Changes.h"
#include "history/Reassurance.h"
#include "model/Background.h"
#include "model/HttpFetch.h"
#include "model/MetricsFile.h"
#include "model/NotificationClicks.h"
#include "model/Notifier.h"
#include "model/OffMacSender.h"
#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"
#include "platform/PowerSource.h"
#include "platform/SecretStore.h"
#include "platform/StateFolder.h"
#include "platform/SystemWake.h"
#include "platform/UserDefaults.h"
#include "printout/OpenMetrics.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorvane {

namespace {

// The default Reader, used when the Setup supplies none.
CheckReading readWithCore(const Machine& mac, Date logSince, const WatchPreferences& prefs,
                          Date now) {
    return readCheck(mac, logSince, prefs, now);
}

// Only a machine of Mac kind can have the library. The error_code overload makes an unreadable
// path count as absent instead of throwing.
bool photosLibraryExists(const Machine& mac) {
    if (!mac.isMac())
        return false;
    std::error_code error;
    return std::filesystem::exists(mac.hostPath(photosLibraryPath(mac.home)), error);
}

} // namespace

// What one background check hands back to the main thread.
struct AppModel::Finished {
    CheckReading reading;
    bool photosLibrary = false;
};

namespace {

// A state file's path; none when there is no state folder, so nothing is loaded or saved.
std::optional<std::filesystem::path>
inStateFolder(const std::optional<std::filesystem::path>& folder, std::string_view name) {
    // With no folder the store gets no path, so it neither loads nor saves.
    if (!folder)
        return std::nullopt;
    return *folder / name;
}

// Keeps the state folder only when it may be used; otherwise drops it (nothing is read from it
// or written to it) and says why.
std::optional<std::string> vetStateFolder(std::optional<std::filesystem::path>& folder) {
    // Takes the folder by reference and clears it in place when it is unusable, so anything that
    // reads it afterwards sees no folder.
    if (!folder)
        return std::nullopt;
    const auto problem = stateFolderProblem(*folder);
    if (!problem)
        return std::nullopt;
    std::string sentence = "The folder " + folder->string() + " " + *problem +
                           ", so Quorvane Ombrel keeps nothing there: settings and history last "
                           "only until it quits.";
    folder.reset();
    return sentence;
}

} // namespace

// Gathers the real machine, folders, executable and D-Bus connections; every other Setup field
// keeps its default.
AppModel::Setup AppModel::Setup::fromEnvironment() {
    Setup setup;
    setup.mac = Machine::fromEnvironment();
    setup.stateFolder = quorvane::stateFolder();
    setup.userDefaultsFile = UserDefaults::defaultFile();
    setup.loginItemFile = LoginItem::defaultFile();
    setup.executable = QCoreApplication::applicationFilePath();
    setup.sessionBus = QDBusConnection::sessionBus();
    setup.systemBus = QDBusConnection::systemBus();
    return setup;
}

AppModel::AppModel(Setup setup, QObject* parent)
    : QObject(parent), mac_(std::move(setup.mac)), clock_(std::move(setup.clock)),
      reader_(setup.reader ? std::move(setup.reader) : Reader(readWithCore)),
      timings_(setup.timings), stateFolderProblem_(vetStateFolder(setup.stateFolder)),
      defaults_(std::make_unique<UserDefaults>(setup.userDefaultsFile)),
      loginItem_(
          std::make_unique<LoginItem>(setup.loginItemFile, setup.executable, setup.mac.kind)),
      secrets_(std::make_unique<SecretStore>(setup.stateFolder)),
      pushoverURL_(std::move(setup.pushoverURL)), updateFeedURL_(std::move(setup.updateFeedURL)),
      updatePublicKey_(std::move(setup.updatePublicKey)),
      prefsStore_(JSONFileStore<WatchPreferences>::at(
          inStateFolder(setup.stateFolder, preferencesFileName))),
      historyStore_(
          JSONFileStore<HistoryRecord>::at(inStateFolder(setup.stateFolder, historyFileName))) {
    // 1. Initial values; the terms are accepted only in the version this build shows.
    termsAccepted_ = defaults_->termsAccepted(termsVersion);
    firstLaunch_ = defaults_->firstLaunchDate(clock_());

    // 2. The stores (above), the notifier and the click handler.
    notifications_ = new DesktopNotifications(setup.sessionBus, this);
    notifier_ = new Notifier(*notifications_, this);
    clicks_ = new NotificationClicks(*notifier_, this);
    // A child, so it and its replies go before the model's guards are cleared.
    network_ = new QNetworkAccessManager(this);
    metricsWriter_ = new MetricsFileWriter(this);
    connect(metricsWriter_, &MetricsFileWriter::written, this,
            [this](const std::string& file, const std::optional<std::string>& problem) {
                // Stores the path together with the problem, so metricsFileProblem can ignore a
                // result for a file that is no longer configured.
                metricsWritten_.emplace(file, problem);
                emit changed();
            });
    // Said once, at start: nothing can remember having said it.
    if (stateFolderProblem_)
        notifications_->post({QStringLiteral("state-folder"),
                              QStringLiteral("Quorvane Ombrel can't save anything"),
                              QString::fromStdString(*stateFolderProblem_), true});

    // 3. Load; note first whether there were preferences at all.
    std::error_code error;
    // Checked before loading, so only the file's absence marks a first run; an error while
    // checking also counts as absent.
    const bool firstRun = !std::filesystem::exists(prefsStore_.url(), error);
    prefs_ = prefsStore_.load();
    history_ = historyStore_.load();

    // 4. A first run picks the usage profile from the Mac.
    if (firstRun) {
        // A machine with an internal battery counts as a laptop, and the overdue days follow from
        // the chosen profile.
        const UsageProfile profile =
            hasInternalBattery(mac_) ? UsageProfile::laptop : UsageProfile::desktop;
        prefs_.profile = profile;
        prefs_.overdueDays = overdueDays(profile);
        // Saving at once means later launches no longer count as first runs.
        savePreferences();
    }

    // 5.
    clicks_->setModel(this);

    // 6.
    moveTopicOutOfPreferences();

    // 7.
    refresh();

    // 8. The repeating check.
    timer_.setInterval(timings_.checkIntervalMs);
    // Coarse accuracy is enough for a check that repeats at long intervals.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &AppModel::refresh);
    timer_.start();

    // 9. Wake from sleep.
    wake_ = new SystemWake(setup.systemBus, this);
    connect(wake_, &SystemWake::woke, this, &AppModel::systemDidWake);

    // 10.
    startsAtLogin_ = loginItem_->enabled();

    // 11. The update check's own logic decides whether it is due.
    connect(this, &AppModel::updateCheckDue, this, &AppModel::checkForUpdateIfDue);
    // Emitted from the event loop, so checkForUpdateIfDue runs after the constructor has finished.
    QTimer::singleShot(0, this, &AppModel::updateCheckDue);

    // 12.
    if (!termsAccepted_)
        QTimer::singleShot(timings_.termsDelayMs, this, [this] {
            // Tested again when the timer fires, because the terms may have been accepted in the
            // meantime.
            if (!termsAccepted_)
                emit termsPanelRequested();
        });
}

AppModel::~AppModel() = default;

// Settings come only from a reading that was actually read; otherwise the result is empty.
std::optional<TimeMachineSettings> AppModel::settings() const {
    if (reading_ && reading_->isRead())
        return reading_->settings;
    return std::nullopt;
}

HealthLevel AppModel::iconLevel() const {
    // Before a check has been folded in, an empty issue list means nothing was looked at, not
    // that all is well.
    if (!checkedAt_)
        return HealthLevel::unknown;
    return level(visibleIssues());
}

bool AppModel::isBackingUp() const {
    return run_ && run_->running;
}

std::string AppModel::iconAccessibilityLabel() const {
    return quorvane::iconAccessibilityLabel(iconLevel(), isBackingUp(), checkedAt_.has_value());
}

std::optional<RecoveryAnswer> AppModel::recovery() const {
    if (!reading_)
        return std::nullopt;
    // Needs some reading to exist, but settings() may still be empty if that reading failed.
    return recoveryAnswer(settings(), otherTools_, history_.restoreTest, clock_(), mac_.home,
                          mac_.kind);
}

std::string AppModel::trackRecord() const {
    // Used when the history has no changes record, so the track record gets an empty gap list.
    const std::vector<Gap> none;
    return trackRecordLine(history_.events, firstLaunch_,
                           history_.changes ? history_.changes->gaps : none, history_.restoreTest,
                           clock_(), mac_.kind);
}

std::optional<std::string> AppModel::photosLine() const {
    return quorvane::photosLine(settings(), photosLibraryExists_, mac_.home);
}

QString AppModel::appVersion() {
    const QString version = QStringLiteral(QUORVANE_VERSION);
    // An empty version macro becomes "0".
    return version.isEmpty() ? QStringLiteral("0") : version;
}

void AppModel::refresh() {
    // No checking at all until the terms are accepted; savePrefs and acceptTerms call refresh
    // again.
    if (!termsAccepted_)
        return;
    // One check at a time: a trigger while one runs asks for one more after it, so readings
    // are folded in the order they were taken. A restore test being started also holds it up.
    if (checksRunning_ > 0 || restoreStartRunning_) {
        // Any number of triggers while busy collapse into one pending check.
        checkPending_ = true;
        return;
    }
    startCheck();
}

void AppModel::startCheck() {
    const Date now = clock_();
    const Date logSince = logWindowStart(history_.logReadUpTo, now);
    // Set before the task starts, so a refresh arriving before the result is folded in only marks
    // a check as pending.
    checksRunning_ = 1;
    // The reading gets copies only; its result is folded in on the main thread, always after
    // this function has returned, and only while the model still exists.
    background::run(
        this,
        [reader = reader_, mac = mac_, logSince, prefs = prefs_, now, test = history_.restoreTest] {
            // This lambda runs on a background thread and touches only its captured copies.
            Finished finished{reader(mac, logSince, prefs, now), photosLibraryExists(mac)};
            CheckReading& reading = finished.reading;
            reading.restoreTest = advancedRestoreTest(mac, test, reading.reading, now);
            return finished;
        },
        [](AppModel& model, Finished finished) { model.finishCheck(finished); });
}

void AppModel::finishCheck(const Finished& finished) {
    checksRunning_ = 0;
    apply(finished);
    // A pending restore-test start goes before a pending check. checkPending_ stays set, and
    // finishRestoreStart starts that check.
    if (restoreStartPending_) {
        restoreStartPending_ = false;
        beginRestoreStart(); // a pending check follows it
        return;
    }
    if (checkPending_) {
        checkPending_ = false;
        startCheck();
    }
}

void AppModel::apply(const Finished& finished) {
    const Date now = clock_();
    const CheckReading& reading = finished.reading;
    reading_ = reading.reading;
    run_ = reading.run;
    otherTools_ = reading.tools;
    unreachable_ = reading.unreachable;
    photosLibraryExists_ = finished.photosLibrary;
    os_ = reading.os;

    // history_ is moved into applyCheck and replaced from the outcome. The previous reasons and
    // the preferences used last time go in as the earlier state, and checkedWith_ is updated only
    // afterwards.
    CheckOutcome outcome = applyCheck(reading, prefs_, std::move(history_), notificationsBlocked_,
                                      now, {reasons_, checkedWith_});
    checkedWith_ = prefs_;
    history_ = std::move(outcome.history);
    issues_ = std::move(outcome.issues);
    // Earlier failure reasons are kept when the outcome brings none.
    if (outcome.reasons)
        reasons_ = std::move(*outcome.reasons);
    if (outcome.logAllowed)
        logAllowed_ = outcome.logAllowed;

    // Whether the desktop still shows our notifications; the answer counts from the next check.
    if (prefs_.alertsOn)
        notifier_->currentlyAllowed([model = QPointer<AppModel>(this)](bool allowed) {
            // The answer arrives later, and only a real change emits. This check was already
            // folded in with the old value, so the new one counts from the next check.
            if (model && model->notificationsBlocked_ != !allowed) {
                model->notificationsBlocked_ = !allowed;
                emit model->changed();
            }
        });

    checkedAt_ = now;
    historyStore_.save(history_);

    configureOffMac();
    if (prefs_.alertsOn) {
        // What to announce is decided in one place; the notifier only posts it.
        notifier_->send(
            planAlerts(issues_, reasons_, prefs_, settings(), history_, now, mac_.kind));
        historyStore_.save(history_);
    }
    // With alerts on or off: the heartbeat says the watcher itself is alive.
    if (prefs_.heartbeatOn == true)
        sendHeartbeat();
    // Rewritten after every check from the model's published printout.
    writeMetrics();
    emit changed();
    emit checkFinished();
}

void AppModel::writeMetrics() {
    // An unset or empty path means no metrics file is written.
    if (prefs_.metricsFile && !prefs_.metricsFile->empty())
        metricsWriter_->write(*prefs_.metricsFile, openMetricsText(publishedPrintout(*this)));
}

std::optional<std::string> AppModel::metricsFileProblem() const {
    // A result for a path other than the current one is stale and is not reported.
    if (metricsWritten_ && metricsWritten_->first == prefs_.metricsFile)
        return metricsWritten_->second;
    return std::nullopt;
}

void AppModel::savePreferences() {
    prefsStore_.save(prefs_);
}

void AppModel::acceptTerms() {
    // Records the terms version, the time and the app version.
    defaults_->acceptTerms(termsVersion, clock_(), appVersion());
    termsAccepted_ = true;
    emit changed();
    emit statusPanelCloseRequested();
    // refresh now runs because termsAccepted_ is set; the update check, which also depends on the
    // terms, follows.
    refresh();
    emit updateCheckDue();
}

void AppModel::setProfile(UsageProfile profile) {
    prefs_.profile = profile;
    // Choosing a profile resets the overdue days to that profile's value.
    prefs_.overdueDays = overdueDays(profile);
    savePrefs();
}

void AppModel::editPrefs(const std::function<void(WatchPreferences&)>& edit) {
    edit(prefs_);
    savePrefs();
}

void AppModel::savePrefs() {
    savePreferences();
    emit changed();
    // A switched channel takes effect at once, not only after the check below (which may not
    // run at all before the terms are accepted).
    configureOffMac();
    // refresh may only mark a check as pending if one is already running.
    refresh();
}

void AppModel::setStartAtLogin(bool on) {
    loginItem_->setEnabled(on);
    // Read back rather than copied from `on`, so a change that did not take shows the real state.
    startsAtLogin_ = loginItem_->enabled();
    emit changed();
}

void AppModel::setAway(const std::string& destinationID, std::optional<Date> until) {
    // With no date the destination's away entry is removed.
    if (until)
        prefs_.awayUntil[destinationID] = *until;
    else
        prefs_.awayUntil.erase(destinationID);
    savePrefs();
}

void AppModel::snooze(const Issue& issue, double hours) {
    // Hours become seconds: 1.5 hours gives 5400 seconds from now. Nothing is rechecked here.
    prefs_.snoozedUntil[issue.id()] = addSeconds(clock_(), hours * 3600);
    savePreferences();
    emit changed();
}

void AppModel::markOnPurpose(const Issue& issue) {
    // Turns an unset list into an empty one and keeps any existing ids; an id already present is
    // not added twice.
    auto& ids = prefs_.onPurpose.emplace(prefs_.onPurpose.value_or(std::vector<std::string>{}));
    if (std::find(ids.begin(), ids.end(), issue.id()) == ids.end())
        ids.push_back(issue.id());
    savePrefs();
}

void AppModel::clearOnPurpose() {
    // Resets the list to unset rather than to empty.
    prefs_.onPurpose.reset();
    savePrefs();
}

void AppModel::setWeeklySummary(bool on) {
    prefs_.weeklySummaryOn = on;
    if (on) {
        // The first summary comes a week from now.
        history_.lastWeekly = clock_();
        historyStore_.save(history_);
    }
    savePrefs();
}

void AppModel::turnOnAlerts() {
    // The answer comes asynchronously. alertsOn follows it, and a refusal is remembered.
    notifier_->requestPermission([model = QPointer<AppModel>(this)](bool granted) {
        if (!model)
            return;
        model->prefs_.alertsOn = granted;
        model->alertsRefused_ = !granted;
        // A grant is the service's newest word: an earlier refusal no longer stands.
        if (granted)
            model->notificationsBlocked_ = false;
        model->savePrefs();
    });
}

void AppModel::systemDidWake() {
    // Waits the configured delay after wake before checking.
    QTimer::singleShot(timings_.wakeDelayMs, this, [this] {
        refresh();
        emit updateCheckDue();
    });
}

namespace {

// An ephemeral session for the update check: its own manager, so no cookie, cache or
// credential is shared with anything else.
FetchRequest updateRequest(const std::string& url) {
    FetchRequest request;
    request.url = QUrl(QString::fromStdString(url), QUrl::StrictMode);
    request.headers = {{"User-Agent", "Quorvane-Backup"}, {"Accept-Language", "*"}};
    // Redirects are followed only to https targets, compared case-insensitively.
    request.timeout = 20;
    request.maxBytes = maxFeedBytes;
    request.followRedirect = [](const QUrl& target) {
        return target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
    };
    return request;
}

// A redirect from the local model server stays on this machine, like the server's own address.
bool localRedirect(const QUrl& target) {
    // A redirect is allowed only where localModelURLProblem finds no problem with the target.
    return !localModelURLProblem(target.toString(QUrl::FullyEncoded).toStdString());
}

// What one download gave to the feed check: the bytes of a whole 200 answer, an over-long
// answer cut one byte past the limit (so it is refused as too long), or nothing.
std::optional<std::string> downloaded(FetchResult result) {
    // Accepts a 200 with no transport error. A timed-out answer passes only when it was cut for
    // length: 200 with tooLong and timedOut returns the body so it is refused later as too long,
    // while a 404 gives nothing.
    if (result.status == 200 && !result.transportError && (result.tooLong || !result.timedOut))
        return std::move(result.body);
    return std::nullopt;
}

std::string trimmedText(const std::string& text) {
    // Uses QString's trimming, which removes leading and trailing whitespace.
    return QString::fromStdString(text).trimmed().toStdString();
}

} // namespace

std::string AppModel::pushoverUserKey() const {
    // These values live in the secret store, not in the preferences.
    return secrets_->get(pushoverUserSecret);
}

std::string AppModel::pushoverAppToken() const {
    return secrets_->get(pushoverTokenSecret);
}

void AppModel::setPushoverUserKey(const std::string& key) {
    secrets_->set(pushoverUserSecret, trimmedText(key));
    emit changed();
    configureOffMac();
}

void AppModel::setPushoverAppToken(const std::string& token) {
    secrets_->set(pushoverTokenSecret, trimmedText(token));
    emit changed();
    configureOffMac();
}

std::string AppModel::ntfyTopic() const {
    return secrets_->get(ntfyTopicSecret);
}

std::optional<NtfyChannel> AppModel::ntfyChannel() const {
    return quorvane::ntfyChannel(prefs_, ntfyTopic());
}

void AppModel::setNtfyTopic(const std::string& topic) {
    secrets_->set(ntfyTopicSecret, topic);
    // Setting a non-empty topic with no channel creates one on the default server with an empty
    // topic field; the topic itself stays in the secret store.
    if (!prefs_.ntfy && !topic.empty())
        prefs_.ntfy = NtfyChannel{std::string(defaultNtfyServer), "", false};
    savePreferences();
    emit changed();
    refresh();
    configureOffMac();
}

OffMacSecrets AppModel::offMacSecrets() const {
    // The order is the topic, the user key, then the app token.
    return {ntfyTopic(), pushoverUserKey(), pushoverAppToken()};
}

std::vector<OffMacRequest> AppModel::offMacRequests(const std::string& title,
                                                    const std::string& body, bool urgent,
                                                    bool test) const {
    return quorvane::offMacRequests(prefs_, offMacSecrets(), title, body, urgent, test,
                                    pushoverURL_);
}

bool AppModel::offMacConfigured() const {
    return quorvane::offMacConfigured(prefs_, offMacSecrets(), pushoverURL_);
}

void AppModel::configureOffMac() {
    // With nothing to forward to, the notifier gets no forwarder.
    if (!offMacForwards(prefs_, offMacSecrets(), pushoverURL_)) {
        notifier_->forward = nullptr;
        return;
    }
    // The forwarder reads the preferences and secrets when each message is sent, so it always uses
    // the current ones.
    notifier_->forward = [model = QPointer<AppModel>(this)](const OffMacMessage& message) {
        if (!model)
            return;
        const auto [title, body] = message.text(model->prefs_.offMacIncludeNames == true);
        auto requests = model->offMacRequests(title, body, message.urgent, false);
        if (!requests.empty())
            model->sendOffMacRequests(std::move(requests));
    };
}

void AppModel::sendOffMac(const std::string& title, const std::string& body, bool urgent,
                          bool test) {
    auto requests = offMacRequests(title, body, urgent, test);
    if (!requests.empty())
        sendOffMacRequests(std::move(requests));
}

void AppModel::sendOffMacTest() {
    sendOffMac("Quorvane Ombrel test",
               "This is a test from Quorvane Ombrel on " + thisMachine(mac_.kind) +
                   ". Real alerts look like this.",
               false, true);
}

void AppModel::sendOffMacRequests(std::vector<OffMacRequest> requests) {
    // Each send is a task of its own; whichever finishes last leaves its note.
    sendOffMacAll(*network_, std::move(requests), this,
                  [model = QPointer<AppModel>(this)](std::vector<std::string> notes) {
                      if (!model)
                          return;
                      // The notes are joined with "; ": "a" and "b" give "a; b".
                      std::string joined;
                      for (const std::string& note : notes)
                          joined += (joined.empty() ? "" : "; ") + note;
                      model->history_.offMacSentAt = model->clock_();
                      model->history_.offMacNote = std::move(joined);
                      model->historyStore_.save(model->history_);
                      emit model->changed();
                  });
}

std::optional<std::string> AppModel::offMacLastNote() const {
    // The requests are built with placeholder title and body; only the current settings matter
    // here, not the text.
    return quorvane::offMacLastNote(history_.offMacNote, offMacRequests("t", "b", false, true));
}

void AppModel::addCoverageFolder(const std::string& path) {
    // An empty path is ignored. A path already listed is not added again, but coverage still runs.
    if (path.empty())
        return;
    auto& folders = prefs_.coverageFolders;
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) {
        folders.push_back(path);
        savePreferences();
        emit changed();
    }
    runCoverage();
}

void AppModel::removeCoverageFolder(const std::string& path) {
    std::erase(prefs_.coverageFolders, path);
    // That folder's results disappear at once rather than after the next run.
    std::erase_if(coverage_, [&](const CoverageResult& result) { return result.folder == path; });
    savePreferences();
    emit changed();
}

void AppModel::runCoverage() {
    // A request made while a run is going is dropped, not queued.
    if (coverageRunning_)
        return;
    coverageRunning_ = true;
    emit changed();
    background::run(
        this,
        [mac = mac_, folders = prefs_.coverageFolders, clock = clock_] {
            std::vector<CoverageResult> results;
            for (const std::string& folder : folders)
                results.push_back(checkCoverage(mac, folder, coverageBudget, clock()));
            return results;
        },
        [](AppModel& model, std::vector<CoverageResult> results) {
            // A folder removed while the run went on stays removed.
            const auto& kept = model.prefs_.coverageFolders;
            // Drops results for folders removed during the run.
            std::erase_if(results, [&](const CoverageResult& result) {
                return std::find(kept.begin(), kept.end(), result.folder) == kept.end();
            });
            model.coverage_ = std::move(results);
            model.coverageRunning_ = false;
            emit model.changed();
        });
}

void AppModel::startRestoreTest() {
    // One start at a time, and never beside a check: both write the test file.
    if (restoreStartRunning_ || restoreStartPending_)
        return;
    // Waits for the running check; finishCheck then begins the start.
    if (checksRunning_ > 0) {
        restoreStartPending_ = true;
        return;
    }
    beginRestoreStart();
}

void AppModel::beginRestoreStart() {
    restoreStartRunning_ = true;
    background::run(
        this,
        [mac = mac_, previous = history_.restoreTest, now = clock_()] {
            std::error_code error;
            auto started = quorvane::startRestoreTest(mac, previous, now, error);
            // The error text is empty when there was no error; finishRestoreStart then supplies
            // its own sentence.
            return std::pair(std::move(started), error ? error.message() : std::string());
        },
        [](AppModel& model, std::pair<std::optional<RestoreTestState>, std::string> result) {
            model.finishRestoreStart(std::move(result.first), std::move(result.second));
        });
}

void AppModel::finishRestoreStart(std::optional<RestoreTestState> started, std::string error) {
    restoreStartRunning_ = false;
    // On failure the earlier test stays in history_.
    if (started) {
        history_.restoreTest = std::move(started);
        restoreStartError_.reset();
        historyStore_.save(history_);
    } else {
        // The earlier test and its results stay: a folder we can't write to is no reason to
        // forget them.
        restoreStartError_ = error.empty() ? std::string("The test file couldn't be made.") : error;
    }
    emit changed();
    // A check requested while the start ran now runs.
    if (checkPending_) {
        checkPending_ = false;
        startCheck();
    }
}

void AppModel::checkRestore() {
    if (!history_.restoreTest)
        return;
    // Listing the folder and hashing what is there happen in the background; the answer is
    // taken only if the test has not moved on meanwhile.
    ++restoreChecks_;
    background::run(
        this,
        [mac = mac_, test = *history_.restoreTest, destination = restoreTestDestination(settings()),
         now = clock_()] {
            // Checks a copy and hands back both the original and the checked state.
            RestoreTestState checked = test;
            checkRestoreTest(checked, destination, now, mac);
            return std::pair(test, checked);
        },
        [](AppModel& model, std::pair<RestoreTestState, RestoreTestState> result) {
            // Decremented whether or not the result is taken.
            --model.restoreChecks_;
            // Taken only if history still holds the same test that was checked and the check
            // changed it; otherwise nothing is saved.
            if (model.history_.restoreTest == result.first && result.first != result.second) {
                model.history_.restoreTest = std::move(result.second);
                model.historyStore_.save(model.history_);
            }
            emit model.changed();
        });
}

void AppModel::showRestoreFolder() {
    // Only a test folder that restoreTestPathIsOurs accepts is opened.
    if (!history_.restoreTest || !restoreTestPathIsOurs(*history_.restoreTest, mac_.home))
        return;
    // The folder that holds the test file: the file viewer opens there.
    const std::filesystem::path folder = mac_.hostPath(history_.restoreTest->folder);
    emit urlOpenRequested(QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString());
}

void AppModel::openTimeMachine() {
    // Only a Mac has the application; elsewhere there is nothing to open.
    background::run(
        this,
        [app = mac_.hostPath("/System/Applications/Time Machine.app")] {
            std::error_code error;
            return std::filesystem::is_directory(app, error) ? std::optional(app) : std::nullopt;
        },
        [](AppModel& model, std::optional<std::filesystem::path> app) {
            if (app)
                emit model.urlOpenRequested(
                    QUrl::fromLocalFile(QString::fromStdString(app->string())).toString());
        });
}

void AppModel::checkForUpdateIfDue() {
    if (quorvane::updateCheckDue(termsAccepted_, prefs_, clock_()))
        checkForUpdate(false);
}

void AppModel::checkForUpdate(bool manual) {
    // Only one update check at a time; a second call returns at once.
    if (updateChecking_)
        return;
    updateChecking_ = true;
    emit changed();

    // A manager of its own per check, removed in finish with deleteLater.
    auto* network = new QNetworkAccessManager(this);
    const std::string feedURL = updateFeedURL_;
    const std::string key = updatePublicKey_;
    const std::string version = appVersion().toStdString();
    QPointer<AppModel> model(this);
    // The check time is saved even when the check fails. showsUpdateOutcome decides whether the
    // outcome replaces update_.
    auto finish = [model, network, manual](UpdateOutcome outcome) {
        network->deleteLater();
        if (!model)
            return;
        model->updateChecking_ = false;
        model->prefs_.lastUpdateCheck = model->clock_();
        model->savePreferences();
        if (showsUpdateOutcome(manual, outcome))
            model->update_ = std::move(outcome);
        emit model->changed();
    };
    fetch(*network, updateRequest(feedURL), this,
          [model, network, feedURL, key, version, finish](FetchResult feedResult) {
              auto feed = downloaded(std::move(feedResult));
              // No feed, or no model any more: finish with an empty outcome.
              if (!feed || !model) {
                  finish(updateOutcome(std::nullopt, std::nullopt, version, key));
                  return;
              }
              // The signature comes from the feed's address with ".sig" appended, fetched with the
              // same manager.
              fetch(*network, updateRequest(feedURL + ".sig"), model,
                    [feed = std::move(*feed), version, key, finish](FetchResult signature) {
                        // A signature cut short in transit is a failed download, not a
                        // missing signature.
                        if (signature.transportError) {
                            finish(updateOutcome(std::nullopt, std::nullopt, version, key));
                            return;
                        }
                        const auto bytes = downloaded(std::move(signature));
                        // Any other failure passes no signature alongside the feed, and
                        // updateOutcome judges that.
                        finish(updateOutcome(
                            feed, bytes ? std::optional<std::string_view>(*bytes) : std::nullopt,
                            version, key));
                    });
          });
}

void AppModel::openUpdateDownload() {
    if (!update_)
        return;
    // Only an available update has a download, and safeWebURL must accept its address.
    const auto* available = std::get_if<UpdateAvailable>(&*update_);
    if (!available)
        return;
    if (const auto url = safeWebURL(available->latest.downloadURL))
        emit urlOpenRequested(QString::fromStdString(*url));
}

void AppModel::aiAvailability(std::function<void(AIAvailability)> done) {
    // A server on this machine stands in for the Mac's own model whatever the system's version;
    // only the platform's model needs macOS 26.
    const auto endpoint = prefs_.localModelURL
                              ? localModelEndpoint(*prefs_.localModelURL, "/v1/models")
                              : std::nullopt;
    if (!endpoint) {
        // With no usable local address, availability follows from the system version and the
        // machine kind alone.
        done(availabilityWithoutServer(os_, mac_.kind));
        return;
    }
    FetchRequest request;
    request.url = QUrl(QString::fromStdString(*endpoint), QUrl::StrictMode);
    request.timeout = localModelProbeTimeout;
    request.followRedirect = localRedirect;
    fetch(*network_, request, this, [done = std::move(done)](FetchResult result) {
        // Any 2xx answer without a transport error counts as available; everything else counts as
        // preparing.
        const bool answered =
            result.status >= 200 && result.status <= 299 && !result.transportError;
        done(answered ? AIAvailability::available : AIAvailability::preparing);
    });
}

std::optional<std::string> AppModel::setLocalModel(const std::string& url,
                                                   const std::string& name) {
    const std::string address = trimmedText(url);
    // An empty address clears the setting. A non-empty one must pass validation, and a problem is
    // returned without saving anything.
    if (!address.empty())
        if (auto problem = localModelURLProblem(address, mac_.kind))
            return problem;
    const std::string model = trimmedText(name);
    editPrefs([&](WatchPreferences& prefs) {
        prefs.localModelURL = address.empty() ? std::nullopt : std::optional(address);
        prefs.localModelName = model.empty() ? std::nullopt : std::optional(model);
    });
    return std::nullopt;
}

void AppModel::explain(const Issue& issue) {
    const std::string id = issue.id();
    // Only one explanation per issue at a time.
    if (aiBusy_.contains(id))
        return;
    aiBusy_.insert(id);
    emit changed();

    std::optional<FailureReason> reason;
    // The failure reason is looked up by the issue's destination, if it has one.
    if (issue.destinationID)
        if (const auto found = reasons_.find(*issue.destinationID); found != reasons_.end())
            reason = found->second;

    QPointer<AppModel> model(this);
    // The answer, or why there is none, as the availability is at the end.
    auto finish = [model, id](std::optional<std::string> explanation) {
        if (!model)
            return;
        if (explanation) {
            model->aiText_[id] = std::move(*explanation);
            model->aiBusy_.erase(id);
            emit model->changed();
            return;
        }
        model->aiAvailability([model, id](AIAvailability availability) {
            if (!model)
                return;
            model->aiText_[id] = explanationFallbackText(availability, model->prefs_.localModelURL);
            model->aiBusy_.erase(id);
            emit model->changed();
        });
    };
    const std::string prompt = explainPrompt(issue, reason);
    const auto endpoint = prefs_.localModelURL
                              ? localModelEndpoint(*prefs_.localModelURL, "/v1/chat/completions")
                              : std::nullopt;
    const auto modelName = prefs_.localModelName;
    aiAvailability([model, finish, prompt, endpoint, modelName](AIAvailability availability) {
        // The chat request is sent only when the model is available and an endpoint exists.
        if (!model || availability != AIAvailability::available || !endpoint) {
            finish(std::nullopt);
            return;
        }
        FetchRequest request;
        request.url = QUrl(QString::fromStdString(*endpoint), QUrl::StrictMode);
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = QByteArray::fromStdString(chatRequestBody(modelName, prompt));
        request.timeout = localModelAnswerTimeout;
        request.maxBytes = maxLocalModelAnswerBytes;
        request.followRedirect = localRedirect;
        fetch(*model->network_, request, model, [finish](FetchResult result) {
            finish(result.ok() ? explanationFromChatAnswer(result.body) : std::nullopt);
        });
    });
}

std::string AppModel::heartbeatURL() const {
    return secrets_->get(heartbeatURLSecret);
}

std::optional<std::string> AppModel::setHeartbeatURL(const std::string& url) {
    const std::string trimmed = trimmedText(url);
    // Validated before storing, so an invalid URL leaves the old one in place.
    if (auto problem = heartbeatURLProblem(trimmed, mac_.kind))
        return problem;
    secrets_->set(heartbeatURLSecret, trimmed);
    emit changed();
    return std::nullopt;
}

void AppModel::sendHeartbeat() {
    const auto request = heartbeatRequest(heartbeatURL(), iconLevel());
    // When heartbeatRequest gives no request, nothing is sent and nothing is recorded.
    if (!request)
        return;
    quorvane::sendOffMac(
        *network_, *request, this,
        [model = QPointer<AppModel>(this), host = requestHost(*request)](bool, std::string note) {
            if (!model)
                return;
            model->history_.heartbeatSentAt = model->clock_();
            // The note is prefixed with the request's host.
            model->history_.heartbeatNote = host + ": " + note;
            model->historyStore_.save(model->history_);
            emit model->changed();
        });
}

void AppModel::moveTopicOutOfPreferences() {
    if (!prefs_.ntfy || prefs_.ntfy->topic.empty())
        return;
    // The topic is copied only into an empty secret store; a topic already there wins.
    if (ntfyTopic().empty())
        secrets_->set(ntfyTopicSecret, prefs_.ntfy->topic);
    // The topic leaves the preferences only once the secret store has one.
    if (ntfyTopic().empty())
        return;
    // Cleared only after the store is confirmed to hold a topic, so it is never lost.
    prefs_.ntfy->topic.clear();
    savePreferences();
}

} // namespace quorvane
