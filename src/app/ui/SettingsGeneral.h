#pragma once

#include "ui/SettingsPage.h"

namespace quorvane {

// The host the daily update check fetches its file from.
QString updateFeedHost();

// Tab "General": start at login, the update check and the version, and what the app sends.
class SettingsGeneralPage : public SettingsPage {
    Q_OBJECT
public:
    SettingsGeneralPage(AppModel& model, Clock clock, QWidget* parent = nullptr);

private:
    void addUpdateLine(QVBoxLayout* to);
};

} // namespace quorvane
