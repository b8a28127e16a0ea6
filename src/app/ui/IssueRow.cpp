/*
 * Builds the widget for one issue and sets the order issues are shown in. rankedForDisplay sorts
 * by the issue's raw level, highest first, and counts away issues as 0. The IssueRow constructor
 * reads the issue and the model's failure reasons, explanations and busy set. It stacks labels
 * above a row of buttons. Each button's slot calls back into the model (snooze, setAway,
 * markOnPurpose) or into the explain callback, so the row keeps no state of its own. Object names
 * come from the issue id: "issue:X" for the row, "X/snooze", "X/explanation" and the like for its
 * parts.
 */
#include "ui/IssueRow.h"
#include "ui/PlainText.h"

#include "model/AppModel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

// Seven days in seconds: 7 × 24 × 3600.
constexpr double week = 604800;

// Away issues rank 0 whatever their level, so they come after every issue whose raw level is above
// 0.
int displayRank(const Issue& issue) {
    return issue.kind == IssueKind::away ? 0 : rawValue(issue.level);
}

// Only these kinds show the model's recorded reason for their destination.
bool hasReasonLine(IssueKind kind) {
    return kind == IssueKind::noCompleted || kind == IssueKind::overdue ||
           kind == IssueKind::failing;
}

bool isTimeMachineDestination(const AppModel& model, const std::optional<std::string>& id) {
    const auto settings = model.settings();
    // With no destination id, or no settings loaded yet, there is no match to look for.
    if (!id || !settings)
        return false;
    return std::any_of(settings->destinations.begin(), settings->destinations.end(),
                       [&](const BackupDestination& d) { return d.id == *id; });
}

// Returns the label it was given, so the call can wrap plainLabel inline.
QLabel* secondary(QLabel* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

std::vector<Issue> rankedForDisplay(std::vector<Issue> issues) {
    // With ">" the higher ranks come first, and the stable sort keeps equal ranks in their input
    // order.
    std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
        return displayRank(a) > displayRank(b);
    });
    return issues;
}

IssueRow::IssueRow(const UiContext& context, const Issue& issue,
                   std::optional<std::string> localExplanation, std::function<void()> explain,
                   QWidget* parent)
    : QWidget(parent) {
    AppModel& model = context.model;
    const std::string id = issue.id();
    setObjectName(QString::fromStdString("issue:" + id));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(3);

    QLabel* title = plainLabel(issue.title, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (issue.detail)
        layout->addWidget(plainLabel(*issue.detail, this));
    if (issue.check)
        layout->addWidget(secondary(plainLabel(*issue.check, this)));

    if (hasReasonLine(issue.kind) && issue.destinationID) {
        // The reasons are looked up by destination id; with no entry, no reason lines are added.
        const auto reason = model.reasons().find(*issue.destinationID);
        if (reason != model.reasons().end()) {
            layout->addWidget(plainLabel(reason->second.title, this));
            if (reason->second.check)
                layout->addWidget(secondary(plainLabel(*reason->second.check, this)));
        }
    }
    // Shown only when the model reports that the log can't be read, and only for failing issues.
    if (issue.kind == IssueKind::failing && model.logAllowed() == false)
        layout->addWidget(secondary(plainLabel(
            QStringLiteral("This account can't read Time Machine's log, so the reason isn't "
                           "shown. An administrator account can."),
            this)));

    // Away and monitoring-gap issues never show an explanation or an Explain button.
    const bool explains = issue.kind != IssueKind::away && issue.kind != IssueKind::monitoringGap;
    const auto aiText = model.aiText().find(id);
    // The model's stored text for this id takes precedence over the local explanation; when
    // neither exists, the Explain button appears below instead.
    std::optional<std::string> explanation =
        aiText != model.aiText().end() ? std::optional(aiText->second) : localExplanation;
    if (explains && explanation) {
        // Read whole: an answer cut mid-word tells a screen reader half a thing.
        QLabel* text = plainLabel(wholeDisplayText(*explanation), this);
        text->setObjectName(QString::fromStdString(id) + "/explanation");
        layout->addWidget(text);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    // Names each button "<id>/<action>" and adds it to the action row in call order.
    const auto name = [&](QPushButton* button, const char* action) {
        button->setObjectName(QString::fromStdString(id) + "/" + action);
        actions->addWidget(button);
        return button;
    };

    // Failing issues get Snooze whatever their level, and any red issue gets it too.
    if (issue.kind == IssueKind::failing || issue.level == HealthLevel::red) {
        QPushButton* snooze = name(actionButton(QStringLiteral("Snooze"), {}, this), "snooze");
        auto* menu = new QMenu(snooze);
        menu->setAccessibleName(QStringLiteral("Snooze"));
        for (const auto& [label, hours] :
             {std::pair{"For 1 day", 24.0}, std::pair{"For 3 days", 72.0},
              std::pair{"For a week", 168.0}}) {
            // A plain copy of the hours for the lambda to capture by value.
            const double h = hours;
            connect(menu->addAction(QString::fromUtf8(label)), &QAction::triggered, &model,
                    [&model, issue, h] { model.snooze(issue, h); });
        }
        // A pop-up, not exec(): the panel's event loop keeps running.
        connect(snooze, &QPushButton::clicked, menu,
                [snooze, menu] { menu->popup(snooze->mapToGlobal(QPoint(0, snooze->height()))); });
    }
    // A week away only makes sense for a Time Machine disk; one already away only resumes.
    if (issue.kind != IssueKind::away && isTimeMachineDestination(model, issue.destinationID)) {
        QPushButton* away = name(
            actionButton(QStringLiteral("Away for a Week"),
                         QStringLiteral("For a disk that's away on purpose: no alerts for it for "
                                        "a week. Resume any time."),
                         this),
            "away");
        const std::string destination = *issue.destinationID;
        const Clock clock = context.clock;
        // The clock is copied so that the deadline is computed at the click: a week, 604800 s,
        // from that moment.
        connect(away, &QPushButton::clicked, &model, [&model, destination, clock] {
            model.setAway(destination, clock() + Seconds(week));
        });
    }
    if (issue.kind == IssueKind::away && issue.destinationID) {
        QPushButton* resume =
            name(actionButton(QStringLiteral("Resume Now"),
                              QStringLiteral("Turn alerts for this disk back on."), this),
                 "resume");
        const std::string destination = *issue.destinationID;
        connect(resume, &QPushButton::clicked, &model,
                [&model, destination] { model.setAway(destination, std::nullopt); });
    }
    if (issue.kind == IssueKind::ownFoldersExcluded) {
        QPushButton* onPurpose =
            name(actionButton(QStringLiteral("That's on Purpose"),
                              QStringLiteral("Hide this warning. It comes back if another of your "
                                             "folders is excluded."),
                              this),
                 "onPurpose");
        connect(onPurpose, &QPushButton::clicked, &model,
                [&model, issue] { model.markOnPurpose(issue); });
    }
    if (explains && !explanation) {
        // While an explanation is being fetched the button reads "Explaining…" and is disabled, so
        // a second request can't be sent.
        const bool busy = model.aiBusy().contains(id);
        QPushButton* button =
            name(actionButton(busy ? QStringLiteral("Explaining…") : QStringLiteral("Explain"), {},
                              this),
                 "explain");
        button->setEnabled(!busy);
        // The slot is tied to this row, so it is dropped when the row is destroyed.
        connect(button, &QPushButton::clicked, this, [explain] { explain(); });
    }
    // The stretch keeps the buttons packed to the left.
    actions->addStretch();
    layout->addLayout(actions);
}

} // namespace quorvane
