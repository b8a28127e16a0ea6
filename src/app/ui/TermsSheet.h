#pragma once

#include "ui/UiContext.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace quorvane {

// The terms of use, shown in place of the status until they are accepted. Nothing is checked
// before the user ticks the box and accepts.
class TermsSheet : public QWidget {
    Q_OBJECT
public:
    explicit TermsSheet(const UiContext& context, QWidget* parent = nullptr);

    QCheckBox* agreement() const { return agree_; }
    QPushButton* acceptButton() const { return accept_; }

private:
    QCheckBox* agree_;
    QPushButton* accept_;
};

} // namespace quorvane
