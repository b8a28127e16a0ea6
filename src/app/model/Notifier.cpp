/*
 * Hands the alerting decisions' outgoing messages to the desktop notification service, forwarding
 * each one first when a forwarder is set. Clicks on our notifications come back from the service
 * and are re-emitted as `clicked`.
 */
#include "model/Notifier.h"

#include "platform/DesktopNotifications.h"

#include <utility>

namespace quorvane {

Notifier::Notifier(DesktopNotifications& service, QObject* parent)
    : QObject(parent), service_(service) {
    // The identifier that `activated` carries is dropped, because `clicked` takes no argument.
    connect(&service_, &DesktopNotifications::activated, this, &Notifier::clicked);
}

void Notifier::requestPermission(std::function<void(bool)> done) {
    // The desktop has no permission dialogue: a service that answers shows what we post.
    service_.probe(std::move(done));
}

void Notifier::currentlyAllowed(std::function<void(bool)> done) {
    service_.probe(std::move(done));
}

void Notifier::send(const std::vector<Outgoing>& messages) {
    for (const Outgoing& message : messages) {
        if (forward)
            forward(message.forward);
        service_.post({QString::fromStdString(message.notification.identifier),
                       QString::fromStdString(message.notification.title),
                       QString::fromStdString(message.notification.body),
                       message.notification.sound == NotificationSound::standard});
    }
}

} // namespace quorvane
