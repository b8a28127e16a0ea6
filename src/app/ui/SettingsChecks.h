#pragma once

#include "ui/SettingsPage.h"

#include <QFileDialog>
#include <QPointer>

#include <optional>
#include <string>

class QLabel;

namespace quorvane {

struct Machine;

// The Mac path of a folder chosen on this machine: itself on a real Mac, the part under the
// simulated Mac's root otherwise; none for a folder outside the watched Mac.
std::optional<std::string> macPathOfChosenFolder(const Machine& mac, const QString& hostPath);

// Tab "Checks": the 3-2-1 summary, the restore test, disk space, what isn't in the backup with
// the iCloud coverage folders, the network disk, and the local language model.
class SettingsChecksPage : public SettingsPage {
    Q_OBJECT
public:
    SettingsChecksPage(AppModel& model, Clock clock, QWidget* parent = nullptr);

    // The folder chooser while it is open.
    QFileDialog* folderChooser() const { return chooser_; }
    // The metrics file's chooser while it is open.
    QFileDialog* metricsChooser() const { return metricsChooser_; }

private:
    void addStrategy();
    void addRestoreTest();
    void buildRestoreTest(QVBoxLayout* layout);
    void addDiskSpace();
    void addNotInBackup();
    void addCoverage(QVBoxLayout* to);
    void addNetwork();
    void addLocalModel();
    void addBackupUnits();
    void chooseCoverageFolder();
    void addMetricsFile();
    void chooseMetricsFile();

    QPointer<QFileDialog> chooser_;
    QPointer<QFileDialog> metricsChooser_;
};

} // namespace quorvane
