/*
 * Puts up a tray icon with the unknown-health symbol; clicking it toggles a frameless tool window
 * holding one fixed label. With no tray, the same window opens at once as an ordinary window.
 */
#include "ui/SmokeTest.h"
#include "ui/MenuBarIcon.h"
#include "ui/PlainText.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace quorvane {

SmokeTest::SmokeTest(bool trayAvailable, QObject* parent) : QObject(parent) {
    content_ =
        new QWidget(nullptr, trayAvailable ? Qt::Tool | Qt::FramelessWindowHint : Qt::Window);
    content_->setWindowTitle(QStringLiteral("Quorvane Ombrel"));
    auto* layout = new QVBoxLayout(content_);
    layout->addWidget(plainLabel(QStringLiteral("Quorvane Ombrel smoke test"), content_));
    const QIcon icon =
        menuBarIconSet(HealthLevel::unknown, prefersLightRing(QApplication::palette()));
    content_->setWindowIcon(icon);
    if (!trayAvailable) {
        content_->show();
        return;
    }
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(QStringLiteral("Quorvane Ombrel smoke test"));
    // Using content_ as the context drops the connection once the window is destroyed.
    connect(tray_, &QSystemTrayIcon::activated, content_,
            [this] { content_->setVisible(!content_->isVisible()); });
    tray_->show();
}

SmokeTest::~SmokeTest() {
    delete content_;
}

} // namespace quorvane
