/*
 * Holds the machinery shared by the settings tabs: preference bindings, label styles, and the
 * SettingsPage base that builds sections and controls. Each add method creates its widget once,
 * wires the user's edits straight to a write function and registers an update closure. refresh()
 * runs those closures in the order they were registered, copying model state back into the widgets
 * with their signals blocked, so the copy does not write to the model again. RebuiltBlock covers
 * parts that must change shape, and replaces its content only when its key changes.
 */
#include "ui/SettingsPage.h"
#include "ui/PlainText.h"

#include "model/AppModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Builds a binding from a pointer to a preference member, so one template serves the bool, int and
// double overloads. The lambdas capture the member pointer; the model is stored as a pointer.
template <typename Value>
PrefBinding<Value> fieldBinding(AppModel& model, Value WatchPreferences::*field) {
    return {&model, [field](const WatchPreferences& p) { return p.*field; },
            [field](WatchPreferences& p, Value value) { p.*field = value; }};
}

QLabel* colouredLabel(const QString& text, const QColor& colour, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

PrefBinding<bool> binding(AppModel& model, bool WatchPreferences::*field) {
    return fieldBinding(model, field);
}

// Reading yields `absent` while the optional is empty. Writing always stores a value, so after the
// first toggle the preference is no longer empty, even when it equals `absent`.
PrefBinding<bool> binding(AppModel& model, std::optional<bool> WatchPreferences::*field,
                          bool absent) {
    return {&model,
            [field, absent](const WatchPreferences& p) { return (p.*field).value_or(absent); },
            [field](WatchPreferences& p, bool value) { p.*field = value; }};
}

PrefBinding<int> binding(AppModel& model, int WatchPreferences::*field) {
    return fieldBinding(model, field);
}

PrefBinding<double> binding(AppModel& model, double WatchPreferences::*field) {
    return fieldBinding(model, field);
}

QLabel* noteLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    // Scales whatever size the label inherited; for example, 13 pt becomes 11.7 pt.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel* warningLabel(const QString& text, QWidget* parent) {
    return colouredLabel(text, QColor(222, 116, 0), parent);
}

QLabel* problemLabel(const QString& text, QWidget* parent) {
    return colouredLabel(text, QColor(214, 48, 39), parent);
}

void setLabelText(QLabel* label, const QString& text) {
    // Skipping equal text lets refresh closures call this on every refresh without touching labels
    // whose text has not changed.
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

SettingsPage::SettingsPage(AppModel& model, Clock clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(20, 12, 20, 16);
    layout_->setSpacing(18);
}

void SettingsPage::refresh() {
    for (const auto& update : updates_)
        update();
}

QVBoxLayout* SettingsPage::addSection(const QString& title, const QString& objectName) {
    auto* section = new QWidget(this);
    section->setObjectName(objectName);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* heading = plainLabel(title, section);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.08);
    heading->setFont(font);
    heading->setAccessibleName(title);
    layout->addWidget(heading);
    layout_->addWidget(section);
    return layout;
}

QCheckBox* SettingsPage::addToggle(QBoxLayout* to, const QString& text,
                                   const PrefBinding<bool>& bound) {
    // The binding is copied into both lambdas, so the caller's temporary may go away. Each refresh
    // reads from the model's current preferences.
    return addToggle(
        to, text, [bound] { return bound.read(bound.model->prefs()); },
        [bound](bool on) {
            bound.model->editPrefs([&](WatchPreferences& p) { bound.write(p, on); });
        });
}

QCheckBox* SettingsPage::addToggle(QBoxLayout* to, const QString& text, std::function<bool()> read,
                                   std::function<void(bool)> write) {
    auto* toggle = new QCheckBox(text, this);
    toggle->setAccessibleName(text);
    to->addWidget(toggle);
    // `toggled` also fires for refreshes; those are blocked below, so this is the user's.
    connect(toggle, &QCheckBox::toggled, this, [write = std::move(write)](bool on) { write(on); });
    onRefresh([toggle, read = std::move(read)] {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(read());
    });
    return toggle;
}

QComboBox* SettingsPage::addPicker(QBoxLayout* to, const QString& label,
                                   const std::vector<std::pair<QString, int>>& choices,
                                   std::function<int()> read, std::function<void(int)> write,
                                   std::function<QString(int)> describe) {
    auto* row = new QWidget(this);
    auto* form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto* picker = new QComboBox(row);
    picker->setAccessibleName(label);
    for (const auto& [text, value] : choices)
        picker->addItem(text, value);
    QLabel* caption = plainLabel(label, row);
    caption->setWordWrap(false);
    caption->setBuddy(picker);
    form->addRow(caption, picker);
    to->addWidget(row);
    // `activated` fires only on a user's choice, not on setCurrentIndex. The handler writes the
    // item's stored value, not its index, so an extra item added by describe writes its own value.
    connect(picker, &QComboBox::activated, this, [picker, write = std::move(write)](int index) {
        write(picker->itemData(index).toInt());
    });
    // Count of the fixed choices; any item at or past this index is an extra added by an earlier
    // refresh.
    const int offered = picker->count();
    onRefresh([picker, offered, read = std::move(read), describe = std::move(describe)] {
        const QSignalBlocker quiet(picker);
        const int value = read();
        // Worked case: choices 1 and 7, and a stored 3 that describe words as non-empty text, give
        // a third item holding 3, which is then selected. When the stored value is 7 again, the
        // next refresh removes that third item first. With no describe, or with empty text,
        // findData gives -1 and the picker shows no selection.
        while (picker->count() > offered)
            picker->removeItem(offered);
        if (picker->findData(value) < 0 && describe)
            if (const QString text = describe(value); !text.isEmpty())
                picker->addItem(text, value);
        picker->setCurrentIndex(picker->findData(value));
    });
    return picker;
}

QLabel* SettingsPage::addNote(QBoxLayout* to, const QString& text) {
    QLabel* label = noteLabel(text, this);
    to->addWidget(label);
    return label;
}

void SettingsPage::onRefresh(std::function<void()> update) {
    updates_.push_back(std::move(update));
}

void SettingsPage::finish() {
    // The stretch takes the leftover height below the last section, so a section added after this
    // would sit under it.
    layout_->addStretch();
    refresh();
}

RebuiltBlock::RebuiltBlock(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void RebuiltBlock::update(const QString& key, const std::function<void(QVBoxLayout*)>& build) {
    // An unchanged key rebuilds nothing, so widgets and focus stay as they are. key_ starts empty,
    // so the first call always builds.
    if (key_ == key)
        return;
    key_ = key;
    // Focus and the focused control's objectName are captured before the old content is hidden,
    // because hiding a widget that has focus moves the focus elsewhere.
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = content_ && content_->isAncestorOf(focused);
    const QString focusedName = hadFocus ? focused->objectName() : QString();
    if (content_) {
        // deleteLater postpones destruction until control returns to the event loop, so a slot of
        // the old content that is still running can finish.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    build(layout);
    this->layout()->addWidget(content_);
    // Keyboard users stay on the same control, or at least in this block, rather than at the
    // window's start.
    if (!hadFocus)
        return;
    // Controls are matched across builds by objectName. An unnamed control, one no longer present
    // or one that takes no focus falls back to the widget after content_ in the focus chain, used
    // only if it lies inside the new content.
    QWidget* same = focusedName.isEmpty() ? nullptr : content_->findChild<QWidget*>(focusedName);
    if (same && same->focusPolicy() != Qt::NoFocus)
        same->setFocus(Qt::OtherFocusReason);
    else if (QWidget* first = content_->nextInFocusChain(); content_->isAncestorOf(first))
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace quorvane
