/*
 * Builds the backup history window as a tree of bold, unselectable heading rows: first a gaps
 * section for each configured destination that has any gaps, then one section per local day
 * holding that day's events, newest first. The constructor connects the model's changed signal to
 * update(), and showEvent calls update() as well. update() takes a Shown snapshot of the events,
 * destination labels and today's date, and calls rebuild() only when the window is visible and the
 * snapshot differs from the last one. rebuild() clears and refills the tree, then uses the string
 * each row stores under rowKeyRole to reselect the previously current row and restore the scroll
 * offset.
 */
#include "ui/HistoryView.h"
#include "ui/PlainText.h"
#include "ui/Windows.h"

#include "history/Reassurance.h"
#include "model/AppModel.h"
#include "timemachine/StatusText.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

// Pairs the glyph drawn in the symbol column with the text a screen reader speaks in its place.
// Both point to string literals, so a returned Symbol never dangles.
struct Symbol {
    const char* glyph;
    const char* spoken;
};

// Each kind has its own shape, so colour is never the only difference.
Symbol symbolFor(HistoryEvent::Kind kind) {
    switch (kind) {
    case HistoryEvent::Kind::completed:
        return {"✓", "Completed"};
    case HistoryEvent::Kind::failed:
        return {"✗", "Failed"};
    case HistoryEvent::Kind::shrank:
        return {"↓", "History shrank"};
    case HistoryEvent::Kind::note:
        return {"•", "Note"};
    }
    // Reached only for a value outside the listed enumerators, which then looks like a note.
    return {"•", "Note"};
}

QColor symbolColour(HistoryEvent::Kind kind) {
    switch (kind) {
    case HistoryEvent::Kind::completed:
        return QColor(52, 168, 83);
    case HistoryEvent::Kind::failed:
        return QColor(230, 60, 50);
    case HistoryEvent::Kind::shrank:
        return QColor(230, 140, 0);
    case HistoryEvent::Kind::note:
        // An invalid colour: rebuild() then leaves the row's foreground at the palette default.
        return {};
    }
    return {};
}

QDateTime localTime(Date date) {
    // Scaling to milliseconds before the cast keeps a fractional second, e.g. 1.5 s becomes 1500
    // ms rather than 1000; the result is in local time.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds(date) * 1000));
}

// What identifies a row across rebuilds, so the selection can follow it.
constexpr int rowKeyRole = Qt::UserRole + 1;

// Adds a top-level heading that spans both columns. Its flags leave it enabled but not selectable.
// It is expanded at once because the root shows no expander to click. The "section:" prefix keeps
// its key apart from the "gap:" keys.
QTreeWidgetItem* section(QTreeWidget* tree, const QString& title) {
    auto* item = new QTreeWidgetItem(tree);
    item->setData(0, rowKeyRole, QStringLiteral("section:") + title);
    item->setFirstColumnSpanned(true);
    item->setText(0, title);
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    item->setFlags(Qt::ItemIsEnabled);
    item->setExpanded(true);
    return item;
}

} // namespace

// The empty-state label and the tree share one vertical layout, and rebuild() shows exactly one of
// them.
HistoryView::HistoryView(UiContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    setWindowTitle(QStringLiteral("Backup History"));
    setAccessibleName(QStringLiteral("Backup History"));
    auto* layout = new QVBoxLayout(this);
    empty_ =
        plainLabel(QStringLiteral("No history yet. It builds up as Quorvane Ombrel checks."), this);
    empty_->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty_);
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->setAccessibleName(QStringLiteral("Backup history"));
    // The symbol column is one glyph wide; sizing it to its contents would measure every row.
    tree_->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    // Two check glyphs plus 16 pixels leaves room for one glyph with a margin on either side.
    tree_->header()->resizeSection(0, fontMetrics().horizontalAdvance(QStringLiteral("✓✓")) + 16);
    tree_->header()->setStretchLastSection(true);
    layout->addWidget(tree_);
    resizeToFit(*this, QSize(560, 520));
    closeOnEscapeAndCtrlW(*this);
    // Every model change reaches update(), which does nothing while the window is hidden.
    connect(&context_.model, &AppModel::changed, this, &HistoryView::update);
}

void HistoryView::showEvent(QShowEvent* event) {
    // Runs before the base handler so the tree is current when the window appears, since changes
    // made while it was hidden were skipped.
    update();
    QWidget::showEvent(event);
}

HistoryView::Shown HistoryView::current() const {
    const AppModel& model = context_.model;
    // Because today's date is part of the snapshot, the first change after the date rolls over
    // rebuilds the day headings and gap texts even when the events are equal.
    Shown shown{model.history().events, {}, localTime(context_.clock()).date()};
    if (const auto settings = model.settings())
        for (const BackupDestination& destination : settings->destinations)
            shown.destinations.emplace_back(destination.id, destinationLabel(destination));
    return shown;
}

void HistoryView::update() {
    // A closed window is brought up to date when it opens.
    if (!isVisible())
        return;
    Shown now = current();
    // shown_ starts as an empty optional, so the first visible update always rebuilds.
    if (shown_ == now)
        return;
    shown_ = std::move(now);
    rebuild();
}

void HistoryView::rebuild() {
    // Counted even when the list turns out empty.
    ++builds_;
    const AppModel& model = context_.model;
    const std::vector<HistoryEvent>& events = model.history().events;
    empty_->setVisible(events.empty());
    tree_->setVisible(!events.empty());
    // Read before clear(), which deletes the current item and empties the scroll range.
    const int scrolled = tree_->verticalScrollBar()->value();
    const QTreeWidgetItem* selected = tree_->currentItem();
    const QString selectedKey = selected ? selected->data(0, rowKeyRole).toString() : QString();
    // Painting stays off while the tree is emptied and refilled, so the list doesn't flash; both
    // return paths turn it back on.
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    if (events.empty()) {
        tree_->setUpdatesEnabled(true);
        return;
    }
    const Date now = context_.clock();

    if (const auto settings = model.settings()) {
        for (const BackupDestination& destination : settings->destinations) {
            const std::vector<Gap> found = gaps(events, destination.id, 3, now);
            // A destination with no gaps gets no section at all.
            if (found.empty())
                continue;
            QTreeWidgetItem* gapSection = section(
                tree_, QStringLiteral("Gaps: ") + displayText(destinationLabel(destination), 200));
            for (const Gap& gap : found) {
                auto* item = new QTreeWidgetItem(gapSection);
                item->setFirstColumnSpanned(true);
                item->setText(0, QString::fromStdString("No completed backup from " +
                                                        dayMonth(gap.from, now) + " to " +
                                                        dayMonth(gap.to, now)));
                // The key is the destination id plus the gap's start in seconds to three decimals,
                // e.g. "gap:d1:12.500", so the same gap keeps its key across rebuilds.
                item->setData(0, rowKeyRole,
                              QString::fromStdString("gap:" + destination.id + ":") +
                                  QString::number(unixSeconds(gap.from), 'f', 3));
            }
        }
    }

    // Sorts pointers, not copies, leaving the model's vector in its own order.
    std::vector<const HistoryEvent*> newestFirst;
    newestFirst.reserve(events.size());
    for (const HistoryEvent& event : events)
        newestFirst.push_back(&event);
    // Newest first. Events with equal dates keep their order from the model's list.
    std::stable_sort(
        newestFirst.begin(), newestFirst.end(),
        [](const HistoryEvent* a, const HistoryEvent* b) { return a->date > b->date; });

    const QLocale locale;
    QDate day;
    QTreeWidgetItem* daySection = nullptr;
    for (const HistoryEvent* event : newestFirst) {
        const QDateTime when = localTime(event->date);
        // The events are sorted by time, so their local dates only fall. A heading therefore
        // starts at each change of date, and each day gets one.
        if (!daySection || when.date() != day) {
            day = when.date();
            daySection = section(tree_, locale.toString(day, QLocale::LongFormat));
        }
        const Symbol symbol = symbolFor(event->kind);
        auto* item = new QTreeWidgetItem(daySection);
        item->setText(0, QString::fromUtf8(symbol.glyph));
        // A screen reader says "Completed" or "Failed" instead of reading the glyph.
        item->setData(0, Qt::AccessibleTextRole, QString::fromUtf8(symbol.spoken));
        if (const QColor colour = symbolColour(event->kind); colour.isValid())
            item->setForeground(0, colour);
        // Uses the destination's name when the event carries one, otherwise its source.
        const std::string name = event->destinationName.value_or(event->source);
        // The row reads as the short local time, two spaces, the event text limited to 300 by
        // displayText, a dash, then the name limited to 200.
        const QString text = locale.toString(when.time(), QLocale::ShortFormat) + "  " +
                             displayText(event->text, 300) + QStringLiteral(" — ") +
                             displayText(name, 200);
        item->setText(1, text);
        item->setToolTip(1, plainToolTip(text));
        // The event's own id is its key, so its row can be found again after the next rebuild.
        item->setData(0, rowKeyRole, QString::fromStdString(event->id()));
    }

    // The reader keeps their place: the same row selected, the list where it was.
    if (!selectedKey.isEmpty())
        for (QTreeWidgetItemIterator it(tree_); *it; ++it)
            if ((*it)->data(0, rowKeyRole).toString() == selectedKey) {
                // If the previously selected row no longer exists, nothing is selected.
                tree_->setCurrentItem(*it);
                break;
            }
    tree_->setUpdatesEnabled(true);
    // Restored only after updates are re-enabled, once the refilled tree has been given back its
    // content.
    tree_->verticalScrollBar()->setValue(scrolled);
}

} // namespace quorvane
