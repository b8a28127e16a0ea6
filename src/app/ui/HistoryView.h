#pragma once

#include "ui/UiContext.h"

#include <QWidget>

class QLabel;
class QTreeWidget;

namespace quorvane {

// The history window: gaps per Time Machine destination, then the events grouped by day,
// newest first. Follows the model as checks add events.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(UiContext context, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }

private:
    void rebuild();

    UiContext context_;
    QLabel* empty_;
    QTreeWidget* tree_;
};

} // namespace quorvane
