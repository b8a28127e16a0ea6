#pragma once

#include "ui/UiContext.h"

#include "health/Issue.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// One issue of the status menu: its texts, the failure reason behind it, and the actions that
// apply to it. Built afresh from the model whenever the model changes.
class IssueRow : public QWidget {
    Q_OBJECT
public:
    // `localExplanation` is the explanation text shown when the model has none for the issue;
    // `explain` asks for one.
    IssueRow(const UiContext& context, const Issue& issue,
             std::optional<std::string> localExplanation, std::function<void()> explain,
             QWidget* parent = nullptr);
};

// Display order: red, amber, unknown, then green and `away` issues; ties keep their order.
std::vector<Issue> rankedForDisplay(std::vector<Issue> issues);

} // namespace quorvane
