#pragma once

// A fresh copy of the sample Mac as the demo makes it, dated from the real clock. Only for test
// programs built with QUORVANE_MAKE_SAMPLE_MAC.

#include <QProcess>
#include <QString>

namespace quorvane::testing {

// Makes the sample Mac at `root` and dates its files; false when either step fails.
inline bool makeDatedSampleMac(const QString& root) {
    QProcess make;
    make.start(QUORVANE_MAKE_SAMPLE_MAC,
               {QString(QUORVANE_SOURCE_DIR) + "/examples/sample-mac", root});
    if (!make.waitForFinished(30000) || make.exitCode() != 0)
        return false;
    QProcess date;
    date.start(QString(QUORVANE_SOURCE_DIR) + "/examples/sample-dates/apply.sh", {root});
    return date.waitForFinished(30000) && date.exitCode() == 0;
}

} // namespace quorvane::testing
