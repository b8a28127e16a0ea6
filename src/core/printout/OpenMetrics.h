#pragma once

#include "printout/PrintStatus.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The printout as metrics in Prometheus's text exposition format (ending with "# EOF", which
// also makes it OpenMetrics text). Every series is a gauge:
//
//   quorvane_health_level                      the verdict of `overallLevel`: 0 green,
//                                              1 unknown, 2 amber, 3 red
//   quorvane_health{level}                     the same as a state set: 1 for the verdict's
//                                              level, 0 for the three others
//   quorvane_issues{level}                     issues at each level, all four levels present
//   quorvane_check_timestamp_seconds           when the reading was taken
//   quorvane_last_backup_timestamp_seconds{tool,id,name}
//   quorvane_last_attempt_timestamp_seconds{tool,id,name}
//                                              per Time Machine destination (tool "Time
//                                              Machine", its destination id, its display name)
//                                              and per job of another backup application (the
//                                              application's name, the job's id, the job's
//                                              name); left out when there is no such date
//   quorvane_backup_attempts_since_success{tool,id,name}
//                                              Time Machine destinations: attempts after the
//                                              last completed backup
//   quorvane_last_attempt_failed{tool,id,name} other applications' jobs: 1 when the latest run
//                                              failed; left out when the status is unreadable
//   quorvane_destination_used_ratio{tool,id,name}
//                                              Time Machine destinations whose fullness is known
//   quorvane_issue_info{kind,level,id}         1 for every issue of the printout
//
// Label values are the texts as data: made valid UTF-8, with backslash, double quote and line
// feed escaped. A series whose labels repeat an earlier one's is left out, so the exposition
// stays valid when two jobs share a name.
std::string openMetricsText(const Printout& printout);

// A label value as the exposition format writes it between its double quotes.
std::string escapedLabelValue(std::string_view value);

// Writes `text` to a new file in the folder of `file` and renames it over `file`, so a reader
// (node_exporter's textfile collector) sees the old file or the new one, never half of one. A
// link at `file` is replaced, never written through; the folder is not created. The file may be
// read by everyone (0644 less the umask): the collector usually runs as a user of its own.
// Returns why it failed (the system's words), or nothing when it was written.
std::optional<std::string> writeMetricsFile(const std::filesystem::path& file,
                                            std::string_view text);

} // namespace quorvane
