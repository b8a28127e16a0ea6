#pragma once

#include "model/Clock.h"

#include "health/Preferences.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quorvane {

class AppModel;

// A two-way binding to one preference: reads `model.prefs()` at the field, and writes through
// `editPrefs`, which saves and starts a check.
template <typename Value> struct PrefBinding {
    AppModel* model;
    std::function<Value(const WatchPreferences&)> read;
    std::function<void(WatchPreferences&, Value)> write;
};

PrefBinding<bool> binding(AppModel& model, bool WatchPreferences::*field);
// An optional switch whose absence counts as `absent`.
PrefBinding<bool> binding(AppModel& model, std::optional<bool> WatchPreferences::*field,
                          bool absent);
PrefBinding<int> binding(AppModel& model, int WatchPreferences::*field);
PrefBinding<double> binding(AppModel& model, double WatchPreferences::*field);

// Secondary (small, muted) text; a warning in orange; a problem in red.
QLabel* noteLabel(const QString& text, QWidget* parent = nullptr);
QLabel* warningLabel(const QString& text, QWidget* parent = nullptr);
QLabel* problemLabel(const QString& text, QWidget* parent = nullptr);
// Changes a label's text and what a screen reader says for it.
void setLabelText(QLabel* label, const QString& text);

// One tab of the settings window: sections of controls that show the model and write through
// its actions. The controls are made once and brought up to date on every change of the model,
// so a field being typed in keeps its focus and text.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(AppModel& model, Clock clock, QWidget* parent = nullptr);

    // Brings every control up to date with the model.
    void refresh();

protected:
    // A section with a bold title; its controls go into the returned layout.
    QVBoxLayout* addSection(const QString& title, const QString& objectName);
    // Controls added to `to`, named after their text, kept up to date.
    QCheckBox* addToggle(QBoxLayout* to, const QString& text, const PrefBinding<bool>& bound);
    QCheckBox* addToggle(QBoxLayout* to, const QString& text, std::function<bool()> read,
                         std::function<void(bool)> write);
    // A labelled drop-down of (text, value) choices. A stored value that is none of them is
    // shown as one more choice, worded by `describe` (empty: not shown), rather than as a blank.
    QComboBox* addPicker(QBoxLayout* to, const QString& label,
                         const std::vector<std::pair<QString, int>>& choices,
                         std::function<int()> read, std::function<void(int)> write,
                         std::function<QString(int)> describe = {});
    QLabel* addNote(QBoxLayout* to, const QString& text);
    // Runs on every refresh.
    void onRefresh(std::function<void()> update);
    // Ends the page: the sections stay at the top.
    void finish();

    Date now() const { return clock_(); }

    AppModel& model_;
    Clock clock_;

private:
    QVBoxLayout* layout_;
    std::vector<std::function<void()>> updates_;
};

// A part of a page that is rebuilt when what it shows changes, and only then, so rows with
// buttons keep their focus while nothing about them changed.
class RebuiltBlock : public QWidget {
    Q_OBJECT
public:
    explicit RebuiltBlock(QWidget* parent = nullptr);
    // Rebuilds through `build` (which fills the given layout) when `key` differs from the
    // last one.
    void update(const QString& key, const std::function<void(QVBoxLayout*)>& build);

private:
    QWidget* content_ = nullptr;
    std::optional<QString> key_;
};

} // namespace quorvane
