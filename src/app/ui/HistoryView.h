#pragma once

#include "ui/UiContext.h"

#include "history/History.h"

#include <QDate>

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTreeWidget;

namespace quorvane {

// The history window: gaps per Time Machine destination, then the events grouped by day,
// newest first. Follows the model as checks add events: the list is built again only while
// the window is open and only when what it shows changed, keeping the scroll position and
// the selected row.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(UiContext context, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    // How many times the list has been built, for tests.
    int builds() const { return builds_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the list shows depends on these alone.
    struct Shown {
        std::vector<HistoryEvent> events;
        std::vector<std::pair<std::string, std::string>> destinations; // identifier, label
        QDate today;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    void update();
    void rebuild();

    UiContext context_;
    std::optional<Shown> shown_;
    int builds_ = 0;
    QLabel* empty_;
    QTreeWidget* tree_;
};

} // namespace quorvane
