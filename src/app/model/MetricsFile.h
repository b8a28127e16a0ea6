#pragma once

#include "printout/PrintStatus.h"

#include <QObject>

#include <optional>
#include <string>

namespace quorvane {

class AppModel;

// What the model published after its last check, in the printout's terms, so the metrics file
// says what `quorvane-status --openmetrics` says for the same reading.
Printout publishedPrintout(const AppModel& model);

// Writes the metrics file on a background thread, one write at a time: a text handed over while
// a write runs waits for it, and only the newest such text is written, so an older reading never
// lands after a newer one. Nothing is tried again after a failure; the next check writes anew.
class MetricsFileWriter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void write(const std::string& file, std::string text);

signals:
    // One write ended: why `file` could not be written, or nothing when it was.
    void written(const std::string& file, const std::optional<std::string>& problem);

private:
    void start(std::string file, std::string text);

    bool writing_ = false;
    std::optional<std::pair<std::string, std::string>> pending_; // file, text
};

} // namespace quorvane
