/*
 * Builds the first-run terms sheet as one vertical column: a title, an introduction, three bullets
 * whose wording depends on whether the model reports a Mac, buttons that open the licence and
 * privacy documents, the agreement box, the terms version, and Quit and Accept buttons. Accept
 * starts disabled and follows the box's toggled state, and clicking it calls the model's
 * acceptTerms; Quit calls the context's quit function. The box and the Accept button are kept in
 * members so agreement() and acceptButton() can hand them out.
 */
#include "ui/TermsSheet.h"
#include "ui/PlainText.h"

#include "model/AppModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Lays out one bullet row: a fixed-width mark held to the top, and a text label with stretch 1
// that takes the rest of the width, so a wrapped paragraph stays indented beside the mark.
QWidget* bullet(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* mark = plainLabel(QStringLiteral("•"), row);
    mark->setAccessibleName({});
    mark->setAlignment(Qt::AlignTop);
    mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(mark);
    layout->addWidget(plainLabel(text, row), 1);
    return row;
}

} // namespace

TermsSheet::TermsSheet(const UiContext& context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("terms"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    QLabel* title = plainLabel(QStringLiteral("Welcome to Quorvane Ombrel"), this);
    QFont large = title->font();
    // Scales the label's own font size, so the title is 30% larger than the default, e.g. 10 pt
    // becomes 13 pt.
    large.setPointSizeF(large.pointSizeF() * 1.3);
    large.setBold(true);
    title->setFont(large);
    layout->addWidget(title);
    layout->addWidget(plainLabel(
        QStringLiteral("Before you start, please read how Quorvane Ombrel treats your backups and "
                       "your data. Both documents are inside the app and open without an internet "
                       "connection."),
        this));

    // Read once here: the wording of the first and third bullets is fixed at construction and does
    // not follow a later change.
    const bool mac = context.model.mac().isMac();
    layout->addWidget(bullet(
        QStringLiteral("Quorvane Ombrel only reads. It never starts, stops, changes or deletes a "
                       "backup, and never changes %1.")
            .arg(mac ? QStringLiteral("Time Machine's settings")
                     : QStringLiteral("a backup application's settings")),
        this));
    layout->addWidget(bullet(
        QStringLiteral("Nothing about you leaves this computer unless you turn on phone alerts: "
                       "then each alert is sent to the ntfy or Pushover account you set up. Once "
                       "a day the app asks our web site whether there is a newer version; that "
                       "request carries no personal data."),
        this));
    layout->addWidget(bullet(
        QStringLiteral("Quorvane Ombrel can only report what your backup apps and %1 record. It "
                       "cannot prove that every file can be restored; only a restore test shows "
                       "that a file really comes back.")
            .arg(mac ? QStringLiteral("Time Machine") : QStringLiteral("backup services")),
        this));

    auto* documents = new QHBoxLayout;
    QPushButton* licence = actionButton(QStringLiteral("Licence Terms"), {}, this);
    QPushButton* privacy = actionButton(QStringLiteral("Privacy Notice"), {}, this);
    // Each lambda holds its own copy of the openWindow function, so the button keeps no reference
    // into the context passed to the constructor.
    connect(licence, &QPushButton::clicked, this, [open = context.openWindow] { open("terms"); });
    connect(privacy, &QPushButton::clicked, this, [open = context.openWindow] { open("privacy"); });
    documents->addWidget(licence);
    documents->addWidget(privacy);
    documents->addStretch();
    layout->addLayout(documents);

    const QString agreement = QStringLiteral("I agree to the Licence Terms (including the Quorvane "
                                             "Ombrel terms) and have read the Privacy Notice.");
    // A check box does not wrap its text, so the box and a wrapping label sit side by side.
    auto* agreeRow = new QHBoxLayout;
    agree_ = new QCheckBox(this);
    // The box has no text of its own, so the agreement sentence is set as its accessible name.
    agree_->setAccessibleName(agreement);
    agreeRow->addWidget(agree_, 0, Qt::AlignTop);
    QLabel* agreeText = plainLabel(agreement, this);
    // The buddy ties the wrapping label to the box, so Qt treats the label as the box's label.
    agreeText->setBuddy(agree_);
    agreeRow->addWidget(agreeText, 1);
    layout->addLayout(agreeRow);

    QLabel* version = plainLabel(QStringLiteral("Terms version ") + termsVersion, this);
    version->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(version);

    auto* buttons = new QHBoxLayout;
    QPushButton* quit = actionButton(QStringLiteral("Quit"), {}, this);
    quit->setObjectName(QStringLiteral("termsQuit"));
    // Return never ends the application: only a deliberate click or Space does.
    quit->setAutoDefault(false);
    accept_ = actionButton(QStringLiteral("Accept and Continue"),
                           QStringLiteral("Starts Quorvane Ombrel"), this);
    accept_->setObjectName(QStringLiteral("accept"));
    // Starts disabled to match the unticked box; the toggled connection below then enables and
    // disables it in step with every tick and untick.
    accept_->setEnabled(false);
    buttons->addWidget(quit);
    buttons->addStretch();
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    connect(quit, &QPushButton::clicked, this, [q = context.quit] { q(); });
    connect(agree_, &QCheckBox::toggled, accept_, &QPushButton::setEnabled);
    AppModel& model = context.model;
    // The model is the connection's context object, so Qt drops the connection if the model is
    // destroyed before the button.
    connect(accept_, &QPushButton::clicked, &model, [&model] { model.acceptTerms(); });

    QLabel* note = plainLabel(
        QStringLiteral("Quorvane Ombrel only reads. Nothing is checked until you accept."), this);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
}

} // namespace quorvane
