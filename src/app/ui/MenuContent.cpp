/*
 * Builds the status menu panel from the app model and rebuilds it each time the model emits
 * changed. The constructor adds the terms sheet once and connects the model. After that, rebuild
 * either shows the terms sheet or throws away the previous status widget and builds a fresh one
 * with buildStatus, putting keyboard focus back by object name. buildStatus reads the model and
 * clock and lays out its sections in a fixed order. The expanded_ flag is flipped by the show-more
 * button and cleared by collapse, and it decides how many issues appear. Every rebuild ends by
 * resizing to the panel width and emitting rebuilt.
 */
#include "ui/MenuContent.h"
#include "ui/IssueRow.h"
#include "ui/PlainText.h"
#include "ui/StatusBand.h"
#include "ui/TermsSheet.h"
#include "ui/UpdateLine.h"

#include "assistance/Explain.h"
#include "model/AppModel.h"
#include "othertools/ToolStatus.h"
#include "timemachine/StatusText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// A flat button that still shows where the keyboard is: the style draws no focus frame for a
// flat button, so a ring in the highlight colour is drawn here.
class FlatButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The normal button is painted first and the ring goes on top, only while the button has
    // focus. The rect is inset by 1 on each side so the 2-pixel pen, which is centred on the path,
    // stays inside the widget.
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen ring(palette().color(QPalette::Highlight), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

// Parented to the status widget, so it is deleted together with the rest of a build.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Greys the label by switching its text role to the palette's placeholder colour. It returns the
// same label so calls can nest, as in footnote(caption(plainLabel(...))).
QLabel* caption(QLabel* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Scales the label's current font to 90%; for example 13 pt becomes 11.7 pt. Applying it twice
// would shrink the label twice.
QLabel* footnote(QLabel* label) {
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    return label;
}

// Grey when the model has no reading yet or the level is unknown. Amber and red get their own
// colours. Green turns grey when any visible issue is of kind away, because a destination that is
// away on purpose shows no success colour. The last return covers level values that the switch
// does not list.
QColor bandTint(const AppModel& model) {
    const QColor grey(142, 142, 147);
    if (!model.reading())
        return grey;
    switch (model.iconLevel()) {
    case HealthLevel::unknown:
        return grey;
    case HealthLevel::amber:
        return QColor(255, 149, 0);
    case HealthLevel::red:
        return QColor(255, 59, 48);
    case HealthLevel::green: {
        const auto& issues = model.visibleIssues();
        const bool away = std::any_of(issues.begin(), issues.end(),
                                      [](const Issue& i) { return i.kind == IssueKind::away; });
        return away ? grey : QColor(52, 199, 89);
    }
    }
    return grey;
}

// The percent arrives as a fraction, so it is scaled by 100, clamped to 0..100 and truncated; for
// example 0.426 shows as "(42%)". Without a percent the sentence ends with no bracket.
std::string runningCaption(const BackupRunState& run) {
    std::string text = "Time Machine is backing up now";
    if (run.percent) {
        // tmutil reports the fraction done.
        const double percent = std::clamp(*run.percent * 100, 0.0, 100.0);
        text += " (" + std::to_string(static_cast<int>(percent)) + "%)";
    }
    return text + ".";
}

} // namespace

// The terms sheet is made once and lives as long as the panel; only the status widget is replaced.
// The first rebuild runs here, so the panel has content before any model change.
MenuContent::MenuContent(UiContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), layout_(new QVBoxLayout(this)) {
    setFixedWidth(panelWidth);
    layout_->setContentsMargins(14, 12, 14, 12);
    layout_->setSpacing(0);
    terms_ = new TermsSheet(context_, this);
    layout_->addWidget(terms_);
    // Each model change rebuilds the whole panel; no widget is updated in place.
    connect(&context_.model, &AppModel::changed, this, &MenuContent::rebuild);
    rebuild();
}

// Rebuilds only when expanded_ actually changes, so collapsing an already collapsed menu does
// nothing.
void MenuContent::collapse() {
    if (expanded_) {
        expanded_ = false;
        rebuild();
    }
}

void MenuContent::rebuild() {
    // Keep the keyboard where it was across a rebuild.
    // (The window's focus child, so this also holds before the window is active.)
    QWidget* focused = window()->focusWidget();
    // Only the focused widget's object name can outlast the rebuild, because the widget itself is
    // about to go. Focus outside this panel is not remembered.
    const QString focusName = focused && isAncestorOf(focused) ? focused->objectName() : QString();

    const bool accepted = context_.model.termsAccepted();
    terms_->setVisible(!accepted);
    // The old status widget is hidden now and deleted later. rebuild can run from a click on one
    // of that widget's own buttons (show more), and deleting it immediately would remove it while
    // its slot is still running.
    if (status_) {
        status_->hide();
        status_->deleteLater();
        status_ = nullptr;
    }
    if (accepted) {
        status_ = buildStatus();
        layout_->addWidget(status_);
        // Shown now rather than by the layout's queued show, so focus can move into it.
        if (isVisible())
            status_->show();
    }
    // Focus comes back only to widgets that have object names, such as quit, showMore or checkNow,
    // and only if the new tree contains that name.
    QWidget* shown = accepted ? status_ : terms_;
    if (!focusName.isEmpty())
        if (auto* again = shown->findChild<QWidget*>(focusName))
            again->setFocus(Qt::OtherFocusReason);
    // Wrapped labels know their height only once the new rows are laid out at the panel width.
    layout_->activate();
    // heightForWidth gives the height that the wrapped labels need at the fixed width, and the
    // panel is resized to it before rebuilt is emitted.
    resize(panelWidth, heightForWidth(panelWidth));
    emit rebuilt();
}

// Reads the clock once, so every relative date in a single build is measured from the same moment.
QWidget* MenuContent::buildStatus() {
    AppModel& model = context_.model;
    const Date now = context_.clock();
    auto* status = new QWidget(this);
    auto* layout = new QVBoxLayout(status);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // 1. Header.
    auto* header = new QHBoxLayout;
    QLabel* title = plainLabel(QStringLiteral("Quorvane Ombrel"), status);
    QFont bold = title->font();
    bold.setBold(true);
    // Makes the title 15% larger than the label's default font.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    header->addWidget(title, 1);
    QPushButton* quit = actionButton(QStringLiteral("Quit"), {}, status);
    quit->setObjectName(QStringLiteral("quit"));
    // Return never ends the application: only a deliberate click or Space does.
    quit->setAutoDefault(false);
    // Copies the quit callback into the slot, so pressing the button calls that copy.
    connect(quit, &QPushButton::clicked, this, [q = context_.quit] { q(); });
    header->addWidget(quit);
    layout->addLayout(header);

    // 2. Status band.
    layout->addWidget(new StatusBand(model.recovery(), bandTint(model), status));

    // 3. Running caption.
    if (model.isBackingUp())
        layout->addWidget(plainLabel(runningCaption(*model.run()), status));

    // 4. Destination lines; on a Linux computer, which has no Time Machine, the newest backup
    // of any of its tools.
    std::vector<StatusLine> lines;
    // On a computer other than a Mac, the headline appears only after a check has recorded a time.
    // On a Mac, the lines come from the Time Machine settings, and there are none until those
    // settings have been read.
    if (!model.mac().isMac()) {
        if (model.checkedAt())
            lines.push_back(computerHeadline(model.otherTools(), now));
    } else if (const auto settings = model.settings()) {
        lines = destinationLines(*settings, now);
    }
    for (const StatusLine& line : lines) {
        auto* box = new QVBoxLayout;
        box->setSpacing(1);
        box->addWidget(plainLabel(line.title, status));
        if (line.detail)
            box->addWidget(caption(plainLabel(*line.detail, status)));
        layout->addLayout(box);
    }

    // 5. Issues.
    const std::vector<Issue> issues = rankedForDisplay(model.visibleIssues());
    // Collapsed shows at most the top-ranked issue and expanded shows all of them. With 4 issues
    // that is 1 row or 4 rows; with none, no rows and no dividers.
    const std::size_t shown = expanded_ ? issues.size() : std::min<std::size_t>(issues.size(), 1);
    for (std::size_t i = 0; i < shown; ++i) {
        layout->addWidget(divider(status));
        const Issue& issue = issues[i];
        // The issue is captured by value because issues is a local vector that is gone by the time
        // the row's button is pressed.
        auto explain = [&model, issue] { model.explain(issue); };
        layout->addWidget(new IssueRow(context_, issue, std::nullopt, explain, status));
    }
    // The toggle appears only when at least one issue is or can be hidden. With 3 issues it reads
    // "Show 2 more" when collapsed and "Show less" when expanded.
    if (issues.size() >= 2) {
        const QString text = expanded_
                                 ? QStringLiteral("Show less")
                                 : QStringLiteral("Show %1 more").arg(qsizetype(issues.size() - 1));
        QPushButton* more = new FlatButton(text, status);
        more->setAutoDefault(true);
        more->setAccessibleName(text);
        more->setObjectName(QStringLiteral("showMore"));
        more->setFlat(true);
        // The toggle rebuilds the panel. Its object name, showMore, lets focus land on the new
        // toggle, so the keyboard stays put.
        connect(more, &QPushButton::clicked, this, [this] {
            expanded_ = !expanded_;
            rebuild();
        });
        auto* row = new QHBoxLayout;
        row->addWidget(more);
        row->addStretch();
        layout->addLayout(row);
    }

    // 6. Alerts prompt.
    if (!model.prefs().alertsOn) {
        layout->addWidget(divider(status));
        auto* buttons = new QHBoxLayout;
        // When notifications have been refused, the prompt sends the user to the system settings
        // and still offers to try again. Otherwise a single offer carries a tooltip saying the
        // system will ask.
        if (model.alertsRefused()) {
            layout->addWidget(plainLabel(
                QStringLiteral("macOS has notifications turned off for Quorvane Ombrel. Turn on "
                               "Allow notifications in System Settings, then click Turn On Alerts "
                               "again."),
                status));
            QPushButton* settings =
                actionButton(QStringLiteral("Open Notification Settings"), {}, status);
            settings->setObjectName(QStringLiteral("notificationSettings"));
            connect(settings, &QPushButton::clicked, &model,
                    [&model] { model.openNotificationSettings(); });
            buttons->addWidget(settings);
            QPushButton* on = actionButton(QStringLiteral("Turn On Alerts"), {}, status);
            on->setObjectName(QStringLiteral("turnOnAlerts"));
            connect(on, &QPushButton::clicked, &model, [&model] { model.turnOnAlerts(); });
            buttons->addWidget(on);
        } else {
            layout->addWidget(plainLabel(QStringLiteral("Alerts are off."), status));
            QPushButton* on = actionButton(
                QStringLiteral("Turn On Alerts…"),
                QStringLiteral("macOS will ask whether Quorvane Ombrel may send notifications."),
                status);
            on->setObjectName(QStringLiteral("turnOnAlerts"));
            connect(on, &QPushButton::clicked, &model, [&model] { model.turnOnAlerts(); });
            buttons->addWidget(on);
        }
        buttons->addStretch();
        layout->addLayout(buttons);
    }

    // 7. Buttons.
    layout->addWidget(divider(status));
    auto* buttons = new QHBoxLayout;
    QPushButton* check = actionButton(QStringLiteral("Check Now"), {}, status);
    check->setObjectName(QStringLiteral("checkNow"));
    connect(check, &QPushButton::clicked, &model, [&model] { model.refresh(); });
    buttons->addWidget(check);
    buttons->addStretch();
    // History and Settings differ only in their label and the id passed to openWindow, so one loop
    // builds both. The id also serves as the object name used to restore focus.
    for (const auto& [text, identifier] :
         {std::pair{"History", "history"}, std::pair{"Settings", "settings"}}) {
        QPushButton* button = actionButton(QString::fromUtf8(text), {}, status);
        button->setObjectName(QString::fromUtf8(identifier));
        const QString id = QString::fromUtf8(identifier);
        connect(button, &QPushButton::clicked, this,
                [open = context_.openWindow, id] { open(id); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    // 8. Footer: the last check, the version and the update check with what it found.
    if (const auto checked = model.checkedAt())
        layout->addWidget(footnote(caption(
            plainLabel(QString::fromStdString("Checked " + shortDate(*checked, now)), status))));
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(
        footnote(caption(plainLabel(QStringLiteral("Version ") + AppModel::appVersion(), status))),
        1);
    QPushButton* checkUpdates = actionButton(updateButtonText(model.updateChecking()), {}, status);
    checkUpdates->setObjectName(QStringLiteral("checkForUpdates"));
    // Disabled while a check is running, so a second click cannot start another. The label comes
    // from the same state.
    checkUpdates->setEnabled(!model.updateChecking());
    connect(checkUpdates, &QPushButton::clicked, &model, [&model] { model.checkForUpdate(true); });
    versionRow->addWidget(checkUpdates);
    layout->addLayout(versionRow);
    const UpdateLineText update = updateLineText(model.update());
    // updateLineText splits the update state into an offer and a note, and each is shown only when
    // non-empty. Only the offer gets a Download button.
    if (!update.available.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(update.available, status), 1);
        QPushButton* download = actionButton(QStringLiteral("Download"), {}, status);
        download->setObjectName(QStringLiteral("download"));
        connect(download, &QPushButton::clicked, &model, [&model] { model.openUpdateDownload(); });
        row->addWidget(download);
        layout->addLayout(row);
    }
    if (!update.note.isEmpty()) {
        QLabel* note = footnote(caption(plainLabel(update.note, status)));
        note->setObjectName(QStringLiteral("updateNote"));
        layout->addWidget(note);
    }
    return status;
}

} // namespace quorvane
