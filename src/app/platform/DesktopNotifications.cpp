/*
 * Talks to the freedesktop notification service over D-Bus without blocking. Posts queue until a
 * single GetCapabilities call says whether bodies are read as markup. That answer is cached in
 * bodyMarkup_, and every later post goes straight to Notify. Each Notify reply's server id is kept
 * in two maps. A repost with the same identifier then replaces the earlier notification, and an
 * ActionInvoked signal for a known id is turned back into the identifier and emitted as
 * `activated`.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>

#include <utility>

namespace quorvane {

namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";
const QString interface = "org.freedesktop.Notifications";

// Builds a call on the service's fixed object path and interface.
QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // QDBusConnection only offers the string form for bus signals.
    bus_.connect(service, path, interface, "ActionInvoked", this,
                 SLOT(actionInvoked(uint, QString)));
}

QString DesktopNotifications::escapeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // Every `&` is escaped, so existing entities are escaped again: "&lt;" becomes "&amp;lt;".
        if (c == u'&')
            escaped += "&amp;";
        else if (c == u'<')
            escaped += "&lt;";
        else if (c == u'>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

void DesktopNotifications::post(const Request& request) {
    // Without a bus nothing would ever answer: a post waiting for one would wait for ever.
    if (!bus_.isConnected())
        return;
    if (bodyMarkup_) {
        send(request);
        return;
    }
    waiting_.push_back(request);
    askCapabilities();
}

void DesktopNotifications::askCapabilities() {
    // Only one capabilities call is outstanding at a time; posts that arrive meanwhile just join
    // waiting_.
    if (askingCapabilities_)
        return;
    askingCapabilities_ = true;
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities"), answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                askingCapabilities_ = false;
                const QDBusPendingReply<QStringList> reply = *finished;
                // A service that cannot say gets plain text, which every service shows.
                bodyMarkup_ = !reply.isError() && reply.value().contains("body-markup");
                // Queued posts go out in arrival order. `send` dereferences bodyMarkup_, which was
                // set just above.
                while (!waiting_.empty()) {
                    send(waiting_.front());
                    waiting_.pop_front();
                }
            });
}

void DesktopNotifications::send(const Request& request) {
    QVariantMap hints{{"desktop-entry", QString("quorvane-ombrel")}};
    if (request.sound)
        hints.insert("sound-name", QString("message-new-instant"));
    else
        hints.insert("suppress-sound", true);
    QDBusMessage message = call("Notify");
    // Notify's arguments in order: the application name; the id to replace, where 0 asks for a new
    // notification; an empty icon; the summary; the body; the actions as key/label pairs; the
    // hints; and -1 to let the server choose the expiry.
    message << QString("Quorvane Ombrel") << serverIds_.value(request.identifier, 0u) << QString()
            << request.title << (*bodyMarkup_ ? escapeMarkup(request.body) : request.body)
            << QStringList{"default", "Open"} << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = request.identifier](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                // Failures are not reported: the next permission check shows them.
                if (reply.isError())
                    return;
                const uint id = reply.value();
                // When the server gives this identifier a new id, the old id's reverse entry is
                // dropped, so a click on the stale id is no longer mapped.
                if (const auto old = serverIds_.constFind(identifier); old != serverIds_.cend())
                    identifiers_.remove(*old);
                serverIds_.insert(identifier, id);
                identifiers_.insert(id, identifier);
            });
}

void DesktopNotifications::probe(std::function<void(bool)> done) {
    // A call on a bus that is not connected is never sent, so its watcher would never finish.
    if (!bus_.isConnected()) {
        // Deferred through the event loop, so `done` is never called from inside `probe`, just as
        // on the asynchronous path.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(call("GetServerInformation"), answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Any error, including no answer in time, counts as the service not answering.
                done(!finished->isError());
            });
}

void DesktopNotifications::actionInvoked(uint id, const QString&) {
    // Ids that are not in the map, such as other applications' notifications, are ignored.
    if (const auto identifier = identifiers_.constFind(id); identifier != identifiers_.cend())
        emit activated(*identifier);
}

} // namespace quorvane
