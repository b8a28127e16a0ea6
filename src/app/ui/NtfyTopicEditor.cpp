/*
 * Edits the ntfy alert channel: topic, server and a send switch, each written to the model. Typing
 * updates a draft that is checked on every keystroke for problems, guessability and copyability,
 * but commit stores it only on editingFinished. refresh pulls stored values back in without
 * overwriting a field the user is working in. Each non-spontaneous show resets the draft to the
 * stored topic, and when both are empty it generates a topic on the thread pool. The result comes
 * back on the main thread and is dropped if the editor has been deleted. The server is validated
 * on commit and stored only when it is allowed and differs from the current one.
 */
#include "ui/NtfyTopicEditor.h"
#include "ui/PlainText.h"
#include "ui/SettingsPage.h"

#include "alerting/OffMacRequest.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QUuid>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The stored channel's server, or the default server while no channel exists. It is used both for
// display and to tell whether an edit changed anything.
QString channelServer(const AppModel& model) {
    return QString::fromStdString(model.prefs().ntfy ? model.prefs().ntfy->server
                                                     : std::string(defaultNtfyServer));
}

} // namespace

// Builds the rows, wires the signals and calls refresh to fill the server and switch from the
// model. The draft itself is set by appear when the editor is shown.
NtfyTopicEditor::NtfyTopicEditor(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* heading = plainLabel(QStringLiteral("ntfy topic"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    topic_ = new QLineEdit(this);
    topic_->setObjectName(QStringLiteral("ntfyTopic"));
    topic_->setPlaceholderText(QStringLiteral("Your topic, or paste one you use"));
    topic_->setAccessibleName(QStringLiteral("ntfy topic"));
    heading->setBuddy(topic_);
    copy_ = actionButton(QStringLiteral("Copy Topic"), {}, this);
    copy_->setObjectName(QStringLiteral("copyTopic"));
    grid->addWidget(topic_, 0, 0);
    grid->addWidget(copy_, 0, 1);
    layout->addLayout(grid);

    problem_ = problemLabel(QString(), this);
    problem_->setObjectName(QStringLiteral("topicProblem"));
    guessable_ = warningLabel(
        QStringLiteral("⚠ Short names can be guessed, and anyone who knows the topic can read "
                       "your alerts. Make a New Topic gives a long random one."),
        this);
    guessable_->setObjectName(QStringLiteral("topicGuessable"));
    // Drops the first two characters, the warning sign and its space, so a screen reader speaks
    // only the sentence.
    guessable_->setAccessibleName(guessable_->text().mid(2));
    layout->addWidget(problem_);
    layout->addWidget(guessable_);

    auto* serverRow = new QGridLayout;
    serverRow->setColumnStretch(0, 1);
    server_ = new QLineEdit(this);
    server_->setObjectName(QStringLiteral("ntfyServer"));
    server_->setPlaceholderText(QStringLiteral("ntfy server"));
    server_->setAccessibleName(QStringLiteral("ntfy server"));
    newTopic_ = actionButton(
        QStringLiteral("Make a New Topic"),
        QStringLiteral("Anyone who knows an ntfy topic can read it, so this makes a long random "
                       "one. Subscribe to it in the ntfy app on each phone that should hear."),
        this);
    newTopic_->setObjectName(QStringLiteral("makeNewTopic"));
    serverRow->addWidget(server_, 0, 0);
    serverRow->addWidget(newTopic_, 0, 1);
    // Both buttons as wide, so the two fields end at the same place.
    copy_->setMinimumWidth(newTopic_->sizeHint().width());
    layout->addLayout(serverRow);
    serverProblem_ = problemLabel(QString(), this);
    serverProblem_->setObjectName(QStringLiteral("serverProblem"));
    serverProblem_->hide();
    layout->addWidget(serverProblem_);

    sendAlerts_ = new QCheckBox(QStringLiteral("Send alerts to ntfy"), this);
    sendAlerts_->setObjectName(QStringLiteral("sendToNtfy"));
    sendAlerts_->setAccessibleName(sendAlerts_->text());
    const QString sendHelp = QStringLiteral(
        "Off until you've subscribed on your phone, so nothing is sent before then.");
    sendAlerts_->setToolTip(sendHelp);
    sendAlerts_->setAccessibleDescription(sendHelp);
    layout->addWidget(sendAlerts_);

    // textEdited fires only for user edits, not for setText, so setDraft's own changes do not come
    // back through here.
    connect(topic_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_ = text;
        showDraftState();
    });
    // Return, and leaving the field, both end the edit.
    connect(topic_, &QLineEdit::editingFinished, this, &NtfyTopicEditor::commit);
    // Copies the trimmed draft rather than the stored topic, so a topic can be copied before it is
    // committed. showDraftState enables the button only for a non-empty draft with no problem.
    connect(copy_, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(draft_.trimmed());
    });
    connect(newTopic_, &QPushButton::clicked, this, &NtfyTopicEditor::makeNewTopic);
    connect(server_, &QLineEdit::editingFinished, this, &NtfyTopicEditor::commitServer);
    // Writes only to an existing channel; with no channel the click stores nothing. refresh sets
    // the box under a signal blocker, so only user clicks arrive here.
    connect(sendAlerts_, &QCheckBox::toggled, this, [this](bool on) {
        model_.editPrefs([on](WatchPreferences& p) {
            if (p.ntfy)
                p.ntfy->on = on;
        });
    });

    refresh();
}

// Spontaneous show events come from the window system, for example when the window is restored.
// Only shows triggered by the application reset the draft.
void NtfyTopicEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

// Sets shownTopic_ before the draft so a following refresh sees no change and leaves the draft
// alone.
void NtfyTopicEditor::appear() {
    shownTopic_ = model_.ntfyTopic();
    setDraft(QString::fromStdString(shownTopic_));
    // A fresh installation gets a private topic without a click.
    if (shownTopic_.empty() && draft_.isEmpty())
        generateTopic([](NtfyTopicEditor& editor, const QString& topic) {
            // Checked again when the topic arrives, because the user may have typed, or a topic
            // may have been stored, while it was being made. The random topic is shown and
            // committed only if both are still empty.
            if (editor.model_.ntfyTopic().empty() && editor.draft_.isEmpty()) {
                editor.setDraft(topic);
                editor.commit();
            }
        });
}

// shownTopic_ follows the model even when the draft is not replaced, so the same stored value is
// never applied twice. A draft that currently has a problem, or a field with focus, keeps the
// user's text.
void NtfyTopicEditor::refresh() {
    const std::string stored = model_.ntfyTopic();
    if (stored != shownTopic_) {
        shownTopic_ = stored;
        if (!topic_->hasFocus() && !ntfyTopicProblem(draft_.toStdString()))
            setDraft(QString::fromStdString(stored));
    }
    // The server field is left alone while it has focus or while it shows a rejected server, so
    // the rejected text stays visible for correction.
    if (!server_->hasFocus() && serverProblem_->isHidden())
        server_->setText(channelServer(model_));
    const auto channel = model_.ntfyChannel();
    const QSignalBlocker quiet(sendAlerts_);
    // No channel shows unchecked, and a channel whose on flag is unset counts as on. The box is
    // enabled only for a complete channel.
    sendAlerts_->setChecked(channel && channel->on.value_or(true));
    sendAlerts_->setEnabled(channel && isComplete(*channel));
}

// Skips setText when the field already holds the text, so the cursor stays where the user left it.
void NtfyTopicEditor::setDraft(const QString& text) {
    draft_ = text;
    if (topic_->text() != text)
        topic_->setText(text);
    showDraftState();
}

// The problem label and the guessable warning never show together; the warning is considered only
// for a draft with no problem.
void NtfyTopicEditor::showDraftState() {
    const std::string draft = draft_.toStdString();
    const auto problem = ntfyTopicProblem(draft);
    const QString message = problem ? QString::fromStdString(*problem) : QString();
    setLabelText(problem_, problem ? QStringLiteral("✕ ") + message : QString());
    problem_->setAccessibleName(message);
    problem_->setVisible(problem.has_value());
    guessable_->setVisible(!problem && ntfyTopicIsGuessable(draft));
    copy_->setEnabled(!draft_.trimmed().isEmpty() && !problem);
}

// A draft with a problem stores the empty topic, which clears any earlier topic. An unchanged
// topic is not written, so leaving the field without editing does nothing.
void NtfyTopicEditor::commit() {
    const std::string draft = draft_.toStdString();
    const std::string topic =
        ntfyTopicProblem(draft) ? std::string() : draft_.trimmed().toStdString();
    if (topic != model_.ntfyTopic())
        model_.setNtfyTopic(topic);
}

// A blank field means the default server. If the channel already uses the default, clearing the
// field stores nothing.
void NtfyTopicEditor::commitServer() {
    QString server = server_->text().trimmed();
    if (server.isEmpty())
        server = QString::fromUtf8(defaultNtfyServer.data(), defaultNtfyServer.size());
    const bool allowed = ntfyServerAllowed(server.toStdString());
    setLabelText(serverProblem_,
                 allowed ? QString()
                         : QString::fromStdString(
                               "✕ This server can't be used. Use an https address, or http only "
                               "to " +
                               thisMachine(model_.mac().kind) + " or your local network."));
    serverProblem_->setVisible(!allowed);
    // A server that can't be used is not kept, so alerts keep going where they went.
    if (!allowed || server == channelServer(model_))
        return;
    // With no channel yet, builds one from the server, an empty string and false, so there is
    // somewhere to keep the server before a topic exists.
    model_.editPrefs([server = server.toStdString()](WatchPreferences& p) {
        if (p.ntfy)
            p.ntfy->server = server;
        else
            p.ntfy = NtfyChannel{server, "", false};
    });
}

void NtfyTopicEditor::makeNewTopic() {
    generateTopic([](NtfyTopicEditor& editor, const QString& topic) {
        editor.setDraft(topic);
        editor.commit();
    });
}

// The Mac state is copied on the main thread and a fresh UUID supplies the randomness. The result
// is posted with a queued call to the application object's thread. The QPointer becomes null if
// the editor is deleted in the meantime, and then `then` is skipped.
void NtfyTopicEditor::generateTopic(std::function<void(NtfyTopicEditor&, const QString&)> then) {
    QPointer<NtfyTopicEditor> editor(this);
    QThreadPool::globalInstance()->start([editor, then = std::move(then), mac = model_.mac()] {
        const QString topic = QString::fromStdString(makeNtfyTopic(
            macModelName(mac), QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [editor, then, topic] {
                if (editor)
                    then(*editor, topic);
            },
            Qt::QueuedConnection);
    });
}

} // namespace quorvane
