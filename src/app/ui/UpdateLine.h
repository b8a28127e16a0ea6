#pragma once

#include "assistance/UpdateFeed.h"

#include <QString>

#include <optional>

namespace quorvane {

// What the last update check found, as the settings window and the status menu word it.
struct UpdateLineText {
    QString available; // "Quorvane Ombrel X is available." when a download is offered
    QString note;      // why the check failed, or that this is the latest version
};

// Nothing before the first check.
UpdateLineText updateLineText(const std::optional<UpdateOutcome>& update);

// The update button's text: "Check for Updates", or "Checking…" while a check runs.
QString updateButtonText(bool checking);

} // namespace quorvane
