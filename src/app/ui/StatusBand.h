#pragma once

#include "checks/RecoveryAnswer.h"

#include <QColor>
#include <QFrame>

#include <optional>

namespace quorvane {

// The recovery answer on a rounded background of its tint; a screen reader reads its words,
// never its colour.
class StatusBand : public QFrame {
    Q_OBJECT
public:
    StatusBand(const std::optional<RecoveryAnswer>& answer, QColor tint, QWidget* parent = nullptr);
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

} // namespace quorvane
