#pragma once

#include "ui/UiContext.h"

#include <QWidget>

#include <map>
#include <string>

class QVBoxLayout;

namespace quorvane {

class TermsSheet;

// The status menu: header, status band, running caption, destination lines, issues, alerts
// prompt, buttons and footer; the terms sheet instead while the terms are not accepted.
// Rebuilt from the model whenever it changes.
class MenuContent : public QWidget {
    Q_OBJECT
public:
    explicit MenuContent(UiContext context, QWidget* parent = nullptr);

    // The issue list starts collapsed each time the menu opens.
    void collapse();
    TermsSheet* termsSheet() const { return terms_; }

    static constexpr int panelWidth = 360;

signals:
    // The content was rebuilt and may have changed size.
    void rebuilt();

private:
    void rebuild();
    QWidget* buildStatus();

    UiContext context_;
    QVBoxLayout* layout_;
    TermsSheet* terms_;
    QWidget* status_ = nullptr;
    bool expanded_ = false;
    // Explanations given here when the model could not ask for one.
};

} // namespace quorvane
