#pragma once

#include <QObject>

class QSystemTrayIcon;
class QWidget;

namespace quorvane {

// A menu-bar item drawn as the unknown icon whose content is one fixed line; it reads nothing
// and makes no model. Without a tray the line is shown in a small window instead.
class SmokeTest : public QObject {
    Q_OBJECT
public:
    explicit SmokeTest(bool trayAvailable, QObject* parent = nullptr);
    ~SmokeTest() override;

    QWidget* content() const { return content_; }

private:
    QSystemTrayIcon* tray_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace quorvane
