/*
 * Builds the printout that the metrics file shows from the model's last check, and writes such
 * texts to disk off the main thread. MetricsFileWriter keeps a flag for a write in progress and
 * one pending slot. `write` either starts at once or fills the slot, and each finished write
 * starts the pending one before it reports its own result.
 */
#include "model/MetricsFile.h"

#include "model/AppModel.h"
#include "model/Background.h"
#include "printout/OpenMetrics.h"

#include <utility>

namespace quorvane {

Printout publishedPrintout(const AppModel& model) {
    Printout printout;
    // A model that has not checked yet gives a default Date.
    printout.now = model.checkedAt().value_or(Date{});
    printout.settingsUnreadable =
        model.reading() && model.reading()->which == SettingsReading::Case::unreadable;
    if (auto recovery = model.recovery())
        printout.recovery = std::move(*recovery);
    if (const auto settings = model.settings())
        for (const BackupDestination& destination : settings->destinations)
            printout.destinations.push_back({destination, {}});
    printout.issues = model.visibleIssues();
    printout.tools = model.otherTools();
    return printout;
}

void MetricsFileWriter::write(const std::string& file, std::string text) {
    if (writing_) {
        // This replaces any earlier pending text: of three texts that arrive during one run, only
        // the third is written.
        pending_.emplace(file, std::move(text));
        return;
    }
    start(file, std::move(text));
}

void MetricsFileWriter::start(std::string file, std::string text) {
    writing_ = true;
    background::run(
        this,
        [file, text = std::move(text)] {
            return std::pair(file, writeMetricsFile(std::filesystem::path(file), text));
        },
        [](MetricsFileWriter& writer, std::pair<std::string, std::optional<std::string>> result) {
            writer.writing_ = false;
            // `exchange` empties the slot as it takes the text, so a pending text is started only
            // once.
            if (auto next = std::exchange(writer.pending_, std::nullopt))
                writer.start(std::move(next->first), std::move(next->second));
            // The next write may already be running when listeners hear how this one ended.
            emit writer.written(result.first, result.second);
        });
}

} // namespace quorvane
