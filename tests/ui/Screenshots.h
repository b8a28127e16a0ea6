#pragma once

// Saves what a test drew under the build folder's screenshots/, so a person can look at it.

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace quorvane::testing {

inline QString screenshotPath(const QString& name) {
    const QString folder = QStringLiteral(QUORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

inline void saveScreenshot(const QImage& image, const QString& name) {
    image.save(screenshotPath(name));
}

inline void saveScreenshot(QWidget& widget, const QString& name) {
    widget.grab().save(screenshotPath(name));
}

} // namespace quorvane::testing
