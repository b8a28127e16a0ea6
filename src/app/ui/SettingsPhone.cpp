/*
 * Builds the Phone settings tab, which sends alerts off the machine through ntfy, Pushover or a
 * heartbeat address. Each section is built once. Its changing parts (the what-is-sent note, the
 * subscribe step, the Pushover keys' visibility, the secret fields and the test rows) register
 * onRefresh closures, so the page's refresh re-reads the model in the order they were added.
 * OffMacTestRow is a button plus a "last sent" line, driven entirely by its Source callbacks;
 * addTestRow creates one per use and ties it to the page's refresh. Secret fields are password
 * line edits that write on editingFinished and show any refusal in a red line below.
 */
#include "ui/SettingsPhone.h"
#include "ui/NtfyTopicEditor.h"
#include "ui/PlainText.h"

#include "alerting/OffMacMessage.h"
#include "alerting/OffMacRequest.h"
#include "model/AppModel.h"
#include "timemachine/StatusText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvane {

// The row keeps the four Source callbacks and asks them for everything: whether sending is
// possible, how to send, and when and with what note the last send happened. It calls refresh at
// the end, so the button's state and the line are correct before the page's first refresh.
OffMacTestRow::OffMacTestRow(const QString& button, const QString& help, Source source, Clock clock,
                             QWidget* parent)
    : QWidget(parent), source_(std::move(source)), clock_(std::move(clock)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    send_ = actionButton(button, help, this);
    // Left-aligned whether or not the line beside it is shown.
    row->addWidget(send_, 0, Qt::AlignLeft);
    row->addSpacing(8);
    last_ = noteLabel(QString(), this);
    row->addWidget(last_, 1);
    connect(send_, &QPushButton::clicked, this, [this] { source_.send(); });
    refresh();
}

void OffMacTestRow::refresh() {
    send_->setEnabled(source_.ready());
    const auto sentAt = source_.sentAt();
    const auto note = source_.note();
    QString line;
    // The line appears only when both a send time and a note exist; a time without a note leaves
    // it empty and hidden. The date is worded relative to the clock's current time.
    if (sentAt && note)
        line = QStringLiteral("Last sent ") + QString::fromStdString(shortDate(*sentAt, clock_())) +
               QStringLiteral(": ") + displayText(*note, 200);
    setLabelText(last_, line);
    last_->setVisible(!line.isEmpty());
}

SettingsPhonePage::SettingsPhonePage(AppModel& model, Clock clock, QWidget* parent)
    : SettingsPage(model, std::move(clock), parent) {
    addIntroduction();
    addNtfy();
    addPushover();
    addHeartbeat();
    finish();
}

void SettingsPhonePage::addIntroduction() {
    QVBoxLayout* phone =
        addSection(QStringLiteral("Alerts on your phone"), QStringLiteral("phoneAlerts"));
    phone->addWidget(plainLabel(
        QStringLiteral("The same alerts, also sent to your phone, or to someone who helps you, so "
                       "you hear when backups stop. Pick one of the services below. Off until "
                       "you fill one in."),
        this));
    // An absent choice counts as off. This matches the note below, which reads the same field with
    // the same default, so the two always agree.
    addToggle(phone, QStringLiteral("Include disk, folder and app names"),
              binding(model_, &WatchPreferences::offMacIncludeNames, false))
        ->setObjectName(QStringLiteral("includeNames"));
    QLabel* sent = addNote(phone, QString());
    sent->setObjectName(QStringLiteral("whatIsSent"));
    // The note switches between a full-text example and a generic one, so the user sees exactly
    // what the toggle above changes.
    onRefresh([this, sent] {
        setLabelText(
            sent, model_.prefs().offMacIncludeNames.value_or(false)
                      ? QString::fromStdString(
                            "What's sent: the same text " + thisMachine(model_.mac().kind) +
                            " shows, with your disk, network disk, backup plan and folder names, "
                            "for example “No completed backup to Backup Disk since 27 Nov.” "
                            "Nothing else.")
                      : QString::fromStdString("What's sent: only a short line, for example "
                                               "“Backups have stopped.” and “" +
                                               offMacGenericBody(model_.mac().kind) +
                                               "” No disk, folder or app names. Nothing else."));
    });
}

void SettingsPhonePage::addNtfy() {
    QVBoxLayout* ntfy =
        addSection(QStringLiteral("Option 1: ntfy (free, no account)"), QStringLiteral("ntfy"));
    ntfy->addWidget(plainLabel(
        QStringLiteral("1. Install the ntfy app on your phone (App Store or Google Play)."), this));
    ntfy->addWidget(plainLabel(QStringLiteral("2. Your private topic is already filled in below. "
                                              "Copy Topic puts it on your clipboard."),
                               this));
    QLabel* subscribe = plainLabel(QString(), this);
    subscribe->setObjectName(QStringLiteral("subscribeStep"));
    ntfy->addWidget(subscribe);
    ntfy->addWidget(plainLabel(
        QStringLiteral("4. Click Send a Test. Your phone should show \"Quorvane Ombrel test\". "
                       "Then turn on Send alerts to ntfy."),
        this));
    onRefresh([this, subscribe] {
        // The server the topic lives on: the public one unless the user chose another.
        const std::string server =
            model_.prefs().ntfy ? model_.prefs().ntfy->server : std::string(defaultNtfyServer);
        // QUrl parses a server given without a scheme, such as a bare "myserver", as a path with
        // no host. The step then names the default server's host instead of showing an empty host.
        QString host = QUrl(QString::fromStdString(server)).host();
        if (host.isEmpty())
            host =
                QUrl(QString::fromUtf8(defaultNtfyServer.data(), defaultNtfyServer.size())).host();
        setLabelText(subscribe, QStringLiteral("3. In the ntfy app, tap + and subscribe to that "
                                               "topic (%1).")
                                    .arg(displayText(host.toStdString(), 60)));
    });

    // The editor updates through the page's refresh cycle, after the subscribe step above.
    topicEditor_ = new NtfyTopicEditor(model_, this);
    ntfy->addWidget(topicEditor_);
    onRefresh([editor = topicEditor_] { editor->refresh(); });
    addOffMacTestRow(ntfy)->setObjectName(QStringLiteral("ntfyTest"));
    addNote(ntfy, QStringLiteral("Anyone who knows the topic can read the alerts, so keep it "
                                 "private. Share it only with someone who should also hear, such "
                                 "as a family member who helps you."));
}

void SettingsPhonePage::addPushover() {
    QVBoxLayout* pushover =
        addSection(QStringLiteral("Option 2: Pushover (paid app, needs an account)"),
                   QStringLiteral("pushover"));
    addNote(pushover, QStringLiteral(
                          "Already use Pushover? On the Pushover web site, copy your user key, and "
                          "create an application to get an app token. Both are kept in this "
                          "app's secret store, which only you can read, not in the settings "
                          "file."));
    addToggle(pushover, QStringLiteral("Send alerts to Pushover"),
              binding(model_, &WatchPreferences::pushoverOn, false))
        ->setObjectName(QStringLiteral("pushoverOn"));
    auto* keys = new QWidget(this);
    keys->setObjectName(QStringLiteral("pushoverKeys"));
    auto* column = new QVBoxLayout(keys);
    column->setContentsMargins(0, 0, 0, 0);
    // These writers never return a refusal, so the problem line under the Pushover fields always
    // stays hidden. The text is passed on exactly as typed.
    addSecretField(
        column, QStringLiteral("pushoverUserKey"), QStringLiteral("Pushover user key"),
        QStringLiteral("Pushover user key"), [this] { return model_.pushoverUserKey(); },
        [this](const std::string& key) {
            model_.setPushoverUserKey(key);
            return std::optional<std::string>();
        });
    addSecretField(
        column, QStringLiteral("pushoverAppToken"), QStringLiteral("Pushover app token"),
        QStringLiteral("Pushover app token"), [this] { return model_.pushoverAppToken(); },
        [this](const std::string& token) {
            model_.setPushoverAppToken(token);
            return std::optional<std::string>();
        });
    // The test row sits inside `keys`, so it is hidden along with the key fields while Pushover is
    // off. It uses the same Source as the ntfy row.
    addOffMacTestRow(column)->setObjectName(QStringLiteral("pushoverTest"));
    pushover->addWidget(keys);
    onRefresh([this, keys] { keys->setVisible(model_.prefs().pushoverOn.value_or(false)); });
}

void SettingsPhonePage::addHeartbeat() {
    QVBoxLayout* heartbeat =
        addSection(QStringLiteral("Option 3: a heartbeat service"), QStringLiteral("heartbeat"));
    heartbeat->addWidget(plainLabel(
        QString::fromStdString(
            "A service such as Healthchecks.io alerts you when the pings stop, so " +
            aMachine(model_.mac().kind) +
            " that is off, asleep for days, or whose watcher has quit is noticed too. After every "
            "check " +
            thisMachine(model_.mac().kind) +
            " pings the address below (its /fail address while something is red). Nothing else "
            "is sent: no names, no text."),
        this));
    // Unlike the Pushover writers, setHeartbeatURL's result is passed back. A refused address
    // therefore shows its problem under the field, and the typed text is kept.
    addSecretField(
        heartbeat, QStringLiteral("heartbeatURL"), QStringLiteral("Heartbeat URL"),
        QStringLiteral("Heartbeat URL, for example https://hc-ping.com/…"),
        [this] { return model_.heartbeatURL(); },
        [this](const std::string& url) { return model_.setHeartbeatURL(url); });
    addToggle(heartbeat, QStringLiteral("Send a heartbeat after every check"),
              binding(model_, &WatchPreferences::heartbeatOn, false))
        ->setObjectName(QStringLiteral("heartbeatOn"));
    // Ready as soon as a URL is stored, whatever the heartbeat toggle says, so a test ping can be
    // sent before heartbeats are turned on.
    addTestRow(heartbeat, QStringLiteral("Send a Test Ping"),
               QStringLiteral("Pings the heartbeat address now, as after a check."),
               {[this] { return !model_.heartbeatURL().empty(); },
                [this] { model_.sendHeartbeatTest(); },
                [this] { return model_.history().heartbeatSentAt; },
                [this] { return model_.history().heartbeatNote; }})
        ->setObjectName(QStringLiteral("heartbeatTest"));
}

QLineEdit* SettingsPhonePage::addSecretField(
    QBoxLayout* to, const QString& objectName, const QString& name, const QString& placeholder,
    std::function<std::string()> read,
    std::function<std::optional<std::string>(const std::string&)> write) {
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName);
    field->setAccessibleName(name);
    field->setPlaceholderText(placeholder);
    // Dots only: no copying out, no input method that remembers it.
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    to->addWidget(field);
    QLabel* problem = problemLabel(QString(), this);
    problem->setObjectName(objectName + QStringLiteral("Problem"));
    problem->hide();
    to->addWidget(problem);
    // Runs on Return or when the field loses focus. Text equal to the stored value is not written
    // again, and any earlier problem is cleared.
    connect(field, &QLineEdit::editingFinished, this, [field, problem, read, write] {
        if (field->text().toStdString() == read()) {
            problem->hide();
            return;
        }
        const auto refused = write(field->text().toStdString());
        setLabelText(problem, refused ? QString::fromStdString(*refused) : QString());
        problem->setVisible(refused.has_value());
    });
    // `read` is copied into the edit handler above before being moved here; in the other order,
    // that handler would hold an empty function. The check below uses isHidden, which reflects the
    // label's own hide() even while the page is off screen.
    onRefresh([field, problem, read = std::move(read)] {
        // A refused text stays in the field, with its problem, until the user changes it.
        if (field->hasFocus() || !problem->isHidden())
            return;
        // Otherwise the stored value replaces the field's text, so changes made elsewhere in the
        // model show up.
        const QString stored = QString::fromStdString(read());
        if (field->text() != stored)
            field->setText(stored);
    });
    return field;
}

OffMacTestRow* SettingsPhonePage::addOffMacTestRow(QBoxLayout* to) {
    // The ntfy and Pushover rows are built from these same callbacks: ready while any off-machine
    // service is configured, and showing the shared last-sent time and note.
    return addTestRow(to, QStringLiteral("Send a Test"),
                      QStringLiteral("Sends a test alert to every service that's filled in."),
                      {[this] { return model_.offMacConfigured(); },
                       [this] { model_.sendOffMacTest(); },
                       [this] { return model_.history().offMacSentAt; },
                       [this] { return model_.offMacLastNote(); }});
}

OffMacTestRow* SettingsPhonePage::addTestRow(QBoxLayout* to, const QString& button,
                                             const QString& help, OffMacTestRow::Source source) {
    // The row gets the page's clock, so its dates use the same current time as the rest of the
    // page.
    auto* row = new OffMacTestRow(button, help, std::move(source), clock_, this);
    to->addWidget(row);
    onRefresh([row] { row->refresh(); });
    return row;
}

} // namespace quorvane
