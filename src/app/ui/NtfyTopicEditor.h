#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane {

class AppModel;

// The ntfy topic, its server and its on switch. The topic is edited as a draft that reaches the
// model only when committed (Return, or leaving the field), so typing never starts a check.
class NtfyTopicEditor : public QWidget {
    Q_OBJECT
public:
    explicit NtfyTopicEditor(AppModel& model, QWidget* parent = nullptr);

    // Takes a topic or server the model changed, unless the user is busy with it.
    void refresh();
    const QString& draft() const { return draft_; }
    // Stores the trimmed draft, or no topic while the draft has a problem.
    void commit();
    // Makes a long random topic in the background, then shows and stores it.
    void makeNewTopic();

protected:
    // Each time the editor appears, the draft starts again from the stored topic.
    void showEvent(QShowEvent* event) override;

private:
    void appear();
    void setDraft(const QString& text);
    void showDraftState();
    void commitServer();
    // Makes a topic off the main thread and hands it to `then` on the main thread, if this
    // editor still exists.
    void generateTopic(std::function<void(NtfyTopicEditor&, const QString&)> then);

    AppModel& model_;
    QString draft_;
    std::string shownTopic_;
    QLineEdit* topic_;
    QPushButton* copy_;
    QLabel* problem_;
    QLabel* guessable_;
    QLineEdit* server_;
    QLabel* serverProblem_;
    QPushButton* newTopic_;
    QCheckBox* sendAlerts_;
};

} // namespace quorvane
