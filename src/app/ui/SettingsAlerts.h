#pragma once

#include "ui/SettingsPage.h"

#include "timemachine/TimeMachineSettings.h"

namespace quorvane {

// "Alert when no backup has completed for 1 day" / "… for N days".
QString overdueSentence(int days);
// "07:00"
QString hourText(int hour);

// One destination's away state: its away date with "Resume", or "Away for a Week".
class AwayRow : public QWidget {
    Q_OBJECT
public:
    AwayRow(AppModel& model, const BackupDestination& destination, const Clock& clock,
            QWidget* parent = nullptr);
};

// Tab "Alerts": whether and how alerts come, quiet hours, and disks that are away on purpose.
class SettingsAlertsPage : public SettingsPage {
    Q_OBJECT
public:
    SettingsAlertsPage(AppModel& model, Clock clock, QWidget* parent = nullptr);

private:
    void addAlertsOn(QVBoxLayout* to);
    void addOverdueStepper(QVBoxLayout* to);
    void addQuietHours(QVBoxLayout* to);
    void addAwaySection();
};

} // namespace quorvane
