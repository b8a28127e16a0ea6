#pragma once

#include "alerting/NotificationPlan.h"
#include "alerting/OffMacMessage.h"

#include <QObject>

#include <functional>
#include <vector>

namespace quorvane {

class DesktopNotifications;

// Posts what the alerting decisions say, through the desktop's notification service, and hands
// each message to `forward` first when one is set.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(DesktopNotifications& service, QObject* parent = nullptr);

    // Sends a message off the Mac; unset, nothing leaves it. Called before the local post and
    // not awaited.
    std::function<void(const OffMacMessage&)> forward;

    // Both answer with whether the notification service responds; the answer comes later, on
    // the main thread, and not at all if the notifier is gone by then.
    void requestPermission(std::function<void(bool granted)> done);
    void currentlyAllowed(std::function<void(bool allowed)> done);

    // Forwards then posts each message in order (the alerting decisions' `planAlerts`).
    void send(const std::vector<Outgoing>& messages);

signals:
    // One of our notifications was clicked.
    void clicked();

private:
    DesktopNotifications& service_;
};

} // namespace quorvane
