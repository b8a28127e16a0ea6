/*
 * Builds the alerts settings page. Each control reads its value from the model's preferences in an
 * onRefresh callback and writes changes back through editPrefs or a model setter. Signal blockers
 * stop a refresh from turning into an edit. The away section lists one AwayRow per backup
 * destination, offering a week-long pause or, for a paused destination, a date picker and a Resume
 * button. Those rows are handed to a RebuiltBlock together with a key made from each destination's
 * id, label and away date.
 */
#include "ui/SettingsAlerts.h"
#include "ui/PlainText.h"
#include "ui/SettingsTabBar.h"

#include "model/AppModel.h"
#include "timemachine/StatusText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Seconds in seven days: 7 × 86,400.
constexpr double week = 604'800;

// Drops any fraction of a second. The QDateTime is in local time, so the picker shows the local
// date.
QDateTime localDateTime(Date date) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(unixSeconds(date))));
}

} // namespace

// 1 gives "day"; any other number gives "days".
QString overdueSentence(int days) {
    return QStringLiteral("Alert when no backup has completed for %1 %2")
        .arg(days)
        .arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

// Pads the hour to two digits, so 7 gives "07:00".
QString hourText(int hour) {
    return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
}

// The id is copied, so the slots do not refer to the destination after construction. The name is
// cut at 80 characters for the label and the picker's accessible name.
AwayRow::AwayRow(AppModel& model, const BackupDestination& destination, const Clock& clock,
                 QWidget* parent)
    : QWidget(parent) {
    const std::string id = destination.id;
    const QString name = displayText(destinationLabel(destination), 80);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(name, this), 1);
    const QString key = QString::fromStdString(id);
    const auto& away = model.prefs().awayUntil;
    if (const auto until = away.find(id); until != away.end()) {
        const QDateTime shown = localDateTime(until->second);
        auto* picker = new QDateEdit(shown.date(), this);
        picker->setObjectName(QStringLiteral("awayUntil-") + key);
        picker->setAccessibleName(QStringLiteral("Away until, ") + name);
        picker->setCalendarPopup(true);
        // Typing a date saves it once, on Return or when the field is left.
        picker->setKeyboardTracking(false);
        row->addWidget(picker);
        // An invalid date or the date already shown is ignored. A new date keeps the stored time
        // of day, so a pause ending on 2 Jan at 14:30 moved to 5 Jan still ends at 14:30.
        connect(picker, &QDateEdit::dateChanged, this, [&model, id, shown](QDate date) {
            if (!date.isValid() || date == shown.date())
                return;
            const QDateTime chosen(date, shown.time());
            model.setAway(id, dateFromUnix(static_cast<double>(chosen.toSecsSinceEpoch())));
        });
        QPushButton* resume = actionButton(QStringLiteral("Resume"), {}, this);
        resume->setObjectName(QStringLiteral("resume-") + key);
        row->addWidget(resume);
        connect(resume, &QPushButton::clicked, this,
                [&model, id] { model.setAway(id, std::nullopt); });
    } else {
        QPushButton* awayButton = actionButton(QStringLiteral("Away for a Week"), {}, this);
        awayButton->setObjectName(QStringLiteral("awayForAWeek-") + key);
        row->addWidget(awayButton);
        connect(awayButton, &QPushButton::clicked, this,
                [&model, id, clock] { model.setAway(id, addSeconds(clock(), week)); });
    }
}

SettingsAlertsPage::SettingsAlertsPage(AppModel& model, Clock clock, QWidget* parent)
    : SettingsPage(model, std::move(clock), parent) {
    QVBoxLayout* alerts = addSection(QStringLiteral("Alerts"), QStringLiteral("alerts"));
    addAlertsOn(alerts);

    std::vector<std::pair<QString, int>> profiles;
    // Each profile's value is its index, so a chosen value maps straight back into
    // allUsageProfiles.
    for (std::size_t i = 0; i < allUsageProfiles.size(); ++i)
        profiles.emplace_back(QString::fromUtf8(label(allUsageProfiles[i])), static_cast<int>(i));
    addPicker(
        alerts, QString::fromStdString("How " + thisMachine(model.mac().kind) + " is used"),
        profiles,
        [&model] {
            // An unset profile shows as desktop; a profile missing from the list falls back to the
            // first entry.
            const UsageProfile shown = model.prefs().profile.value_or(UsageProfile::desktop);
            for (std::size_t i = 0; i < allUsageProfiles.size(); ++i)
                if (allUsageProfiles[i] == shown)
                    return static_cast<int>(i);
            return 0;
        },
        [&model](int index) {
            model.setProfile(allUsageProfiles.at(static_cast<std::size_t>(index)));
        })
        ->setObjectName(QStringLiteral("profile"));

    addOverdueStepper(alerts);

    const PrefBinding<int> repeat = binding(model, &WatchPreferences::repeatHours);
    // The last function labels any hour count, so a stored value that is not one of the four
    // choices still shows; for example 12 reads "Every 12 hours".
    addPicker(
        alerts, QStringLiteral("Remind me about a problem that's still there"),
        {{QStringLiteral("Every 6 hours"), 6},
         {QStringLiteral("Once a day"), 24},
         {QStringLiteral("Every 3 days"), 72},
         {QStringLiteral("Never: only when it changes"), 0}},
        [repeat] { return repeat.read(repeat.model->prefs()); },
        [repeat](int hours) {
            repeat.model->editPrefs([&](WatchPreferences& p) { repeat.write(p, hours); });
        },
        [](int hours) { return QStringLiteral("Every %1 hours").arg(hours); })
        ->setObjectName(QStringLiteral("repeatHours"));

    addToggle(alerts, QStringLiteral("One quiet summary a day instead of separate alerts"),
              binding(model, &WatchPreferences::dailyDigest))
        ->setObjectName(QStringLiteral("dailyDigest"));
    // An unset weekly summary counts as off.
    addToggle(
        alerts, QStringLiteral("A short summary once a week of what was checked"),
        [&model] { return model.prefs().weeklySummaryOn.value_or(false); },
        [&model](bool on) { model.setWeeklySummary(on); })
        ->setObjectName(QStringLiteral("weeklySummary"));
    addToggle(alerts, QStringLiteral("Tell me when backups are working again"),
              binding(model, &WatchPreferences::notifyWhenFixed))
        ->setObjectName(QStringLiteral("notifyWhenFixed"));
    addQuietHours(alerts);

    addAwaySection();
    finish();
}

// Both states are built once and each refresh shows exactly one of them, according to alertsOn.
void SettingsAlertsPage::addAlertsOn(QVBoxLayout* to) {
    auto* on = new QWidget(this);
    on->setObjectName(QStringLiteral("alertsAreOn"));
    auto* onRow = new QHBoxLayout(on);
    onRow->setContentsMargins(0, 0, 0, 0);
    auto* bell = new QLabel(on);
    bell->setTextFormat(Qt::PlainText);
    bell->setPixmap(settingsSymbol("bell", palette().color(QPalette::WindowText)).pixmap(16, 16));
    onRow->addWidget(bell);
    onRow->addWidget(plainLabel(QStringLiteral("Alerts are on"), on), 1);
    to->addWidget(on);

    auto* off = new QWidget(this);
    off->setObjectName(QStringLiteral("alertsAreOff"));
    auto* offLayout = new QVBoxLayout(off);
    offLayout->setContentsMargins(0, 0, 0, 0);
    offLayout->addWidget(plainLabel(QStringLiteral("Alerts are off. macOS will ask whether "
                                                   "Quorvane Ombrel may send notifications."),
                                    off));
    QPushButton* turnOn = actionButton(QStringLiteral("Turn On Alerts…"), {}, off);
    turnOn->setObjectName(QStringLiteral("turnOnAlerts"));
    // Default button, so Return turns alerts on while this page has focus.
    turnOn->setDefault(true);
    offLayout->addWidget(turnOn, 0, Qt::AlignLeft);
    to->addWidget(off);
    connect(turnOn, &QPushButton::clicked, this, [this] { model_.turnOnAlerts(); });

    onRefresh([this, on, off] {
        on->setVisible(model_.prefs().alertsOn);
        off->setVisible(!model_.prefs().alertsOn);
    });
}

// The stepper offers 1 to 30 days.
void SettingsAlertsPage::addOverdueStepper(QVBoxLayout* to) {
    auto* row = new QHBoxLayout;
    QLabel* sentence = plainLabel(QString(), this);
    auto* stepper = new QSpinBox(this);
    stepper->setObjectName(QStringLiteral("overdueDays"));
    stepper->setRange(1, 30);
    stepper->setSingleStep(1);
    // A typed number saves once, on Return or when the field is left; the arrows save per step.
    stepper->setKeyboardTracking(false);
    sentence->setBuddy(stepper);
    sentence->setWordWrap(false);
    row->addWidget(sentence);
    row->addWidget(stepper);
    row->addStretch();
    to->addLayout(row);
    const PrefBinding<int> days = binding(model_, &WatchPreferences::overdueDays);
    // Each value change saves. With keyboard tracking off, typing 12 does not first save 1.
    connect(stepper, &QSpinBox::valueChanged, this, [days](int value) {
        days.model->editPrefs([&](WatchPreferences& p) { days.write(p, value); });
    });
    onRefresh([days, stepper, sentence] {
        const int value = days.read(days.model->prefs());
        const QSignalBlocker quiet(stepper);
        // A stored value outside the usual range is shown as it is, as the sentence says it.
        stepper->setRange(std::min(1, value), std::max(30, value));
        stepper->setValue(value);
        setLabelText(sentence, overdueSentence(value));
        stepper->setAccessibleName(overdueSentence(value));
    });
}

// Quiet hours count as on only when both ends are set. Turning them on sets 22 to 7, and turning
// them off clears both ends.
void SettingsAlertsPage::addQuietHours(QVBoxLayout* to) {
    addToggle(
        to, QStringLiteral("Quiet hours"),
        [this] { return model_.prefs().quietFrom && model_.prefs().quietTo; },
        [this](bool on) {
            model_.editPrefs([on](WatchPreferences& p) {
                p.quietFrom = on ? std::optional(22) : std::nullopt;
                p.quietTo = on ? std::optional(7) : std::nullopt;
            });
        })
        ->setObjectName(QStringLiteral("quietHours"));
    auto* hours = new QWidget(this);
    auto* column = new QVBoxLayout(hours);
    column->setContentsMargins(24, 0, 0, 0);
    std::vector<std::pair<QString, int>> choices;
    for (int hour = 0; hour < 24; ++hour)
        choices.emplace_back(hourText(hour), hour);
    // One loop builds From and To, each bound to its optional field through a member pointer.
    for (auto [text, field] : {std::pair{"From", &WatchPreferences::quietFrom},
                               std::pair{"To", &WatchPreferences::quietTo}}) {
        addPicker(
            column, QString::fromLatin1(text), choices,
            [this, field] { return (model_.prefs().*field).value_or(-1); },
            [this, field](int hour) {
                model_.editPrefs([field, hour](WatchPreferences& p) { p.*field = hour; });
            },
            // Absent while quiet hours are off; then nothing is shown.
            [](int hour) { return hour < 0 ? QString() : hourText(hour); })
            ->setObjectName(QStringLiteral("quiet") + QString::fromLatin1(text));
    }
    to->addWidget(hours);
    onRefresh(
        [this, hours] { hours->setVisible(model_.prefs().quietFrom && model_.prefs().quietTo); });
}

// Hidden until settings list at least one destination.
void SettingsAlertsPage::addAwaySection() {
    QVBoxLayout* away = addSection(QStringLiteral("Away on purpose"), QStringLiteral("away"));
    QWidget* section = away->parentWidget();
    addNote(away, QStringLiteral("For a laptop that's away from its backup disk: alerts for that "
                                 "disk pause until the date you pick."));
    auto* rows = new RebuiltBlock(this);
    away->addWidget(rows);
    onRefresh([this, section, rows] {
        const auto settings = model_.settings();
        const bool any = settings && !settings->destinations.empty();
        section->setVisible(any);
        if (!any)
            return;
        // The key changes whenever any destination's id, label or away date changes, since those
        // are what the rows show; the away date is in whole seconds.
        QString key;
        for (const BackupDestination& destination : settings->destinations) {
            key += QString::fromStdString(destination.id + "\n" + destinationLabel(destination));
            if (const auto until = model_.prefs().awayUntil.find(destination.id);
                until != model_.prefs().awayUntil.end())
                key += QString::number(unixSeconds(until->second), 'f', 0);
            key += QLatin1Char('\n');
        }
        // The builder adds one AwayRow per destination, in the order the settings list them.
        rows->update(key, [this, &settings](QVBoxLayout* layout) {
            for (const BackupDestination& destination : settings->destinations)
                layout->addWidget(new AwayRow(model_, destination, clock_));
        });
    });
}

} // namespace quorvane
