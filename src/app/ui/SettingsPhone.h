#pragma once

#include "ui/SettingsPage.h"

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane {

class NtfyTopicEditor;

// "Send a Test" and the line about the last send ("Last sent 12 Dec, 09:14: ntfy.sh: sent").
class OffMacTestRow : public QWidget {
    Q_OBJECT
public:
    struct Source {
        std::function<bool()> ready;
        std::function<void()> send;
        std::function<std::optional<Date>()> sentAt;
        std::function<std::optional<std::string>()> note;
    };
    OffMacTestRow(const QString& button, const QString& help, Source source, Clock clock,
                  QWidget* parent = nullptr);

    void refresh();

private:
    Source source_;
    Clock clock_;
    QPushButton* send_;
    QLabel* last_;
};

// Tab "Phone": the same alerts sent to a phone through ntfy or Pushover, and a heartbeat.
class SettingsPhonePage : public SettingsPage {
    Q_OBJECT
public:
    SettingsPhonePage(AppModel& model, Clock clock, QWidget* parent = nullptr);

    NtfyTopicEditor* topicEditor() const { return topicEditor_; }

private:
    void addIntroduction();
    void addNtfy();
    void addPushover();
    void addHeartbeat();
    // A masked field for a secret: it is shown only as dots, reaches the model on Return or
    // when left, and shows the problem `write` answers (the secret is then not kept).
    QLineEdit* addSecretField(QBoxLayout* to, const QString& objectName, const QString& name,
                              const QString& placeholder, std::function<std::string()> read,
                              std::function<std::optional<std::string>(const std::string&)> write);
    // "Send a Test" for the phone services.
    OffMacTestRow* addOffMacTestRow(QBoxLayout* to);
    OffMacTestRow* addTestRow(QBoxLayout* to, const QString& button, const QString& help,
                              OffMacTestRow::Source source);

    NtfyTopicEditor* topicEditor_ = nullptr;
};

} // namespace quorvane
