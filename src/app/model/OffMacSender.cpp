/*
 * Turns an off-machine request into a bounded HTTP fetch and reduces the result to a success flag
 * and a note. `sendOffMacAll` chains the sends: the requests and collected notes live in shared
 * pointers that each completion carries. Each completion starts the next send, so only one request
 * is in flight at a time. When the context object is gone, the chain stops without calling `done`.
 */
#include "model/OffMacSender.h"

#include "model/HttpFetch.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <cmath>
#include <memory>
#include <utility>

namespace quorvane {

void sendOffMac(QNetworkAccessManager& network, const OffMacRequest& request, QObject* context,
                std::function<void(bool ok, std::string note)> done) {
    FetchRequest http;
    http.url = QUrl(QString::fromStdString(request.url), QUrl::StrictMode);
    http.method = QByteArray::fromStdString(request.method);
    for (const auto& [name, value] : request.headers)
        http.headers.emplace_back(QByteArray::fromStdString(name),
                                  QByteArray::fromStdString(value));
    http.body = QByteArray::fromStdString(request.body);
    // A non-finite time-out, such as NaN or infinity, falls back to offMacTimeout.
    http.timeout = std::isfinite(request.timeout) ? request.timeout : offMacTimeout;
    // The answer itself is not needed: keep hardly any of it.
    http.maxBytes = 4096;
    // A redirect leads only where the request itself could have gone.
    http.followRedirect = [request](const QUrl& target) {
        return redirectAllowed(request, target.toString(QUrl::FullyEncoded).toStdString());
    };
    fetch(network, http, context, [done = std::move(done)](FetchResult result) {
        // The order matters. A time-out wins over any status, and any 2xx status counts as taken.
        // Any other non-zero status is reported as the server's answer: 503 gives "The server
        // answered 503". Qt's error text appears only when there is no status at all.
        if (result.timedOut)
            done(false, "Couldn't reach the server: The request timed out.");
        else if (result.status >= 200 && result.status <= 299)
            done(true, "Sent");
        else if (result.status != 0)
            done(false, "The server answered " + std::to_string(result.status));
        else if (!result.error.empty())
            done(false, "Couldn't reach the server: " + result.error);
        else
            done(false, "The server answered 0"); // an answer that is not HTTP at all
    });
}

namespace {

void sendNext(QNetworkAccessManager& network, std::shared_ptr<std::vector<OffMacRequest>> requests,
              std::size_t next, std::shared_ptr<std::vector<std::string>> notes,
              QPointer<QObject> context, std::function<void(std::vector<std::string>)> done) {
    // The QPointer turns null once the context is destroyed, so a chain whose owner went away ends
    // here.
    if (!context)
        return;
    if (next == requests->size()) {
        done(std::move(*notes));
        return;
    }
    const OffMacRequest& request = (*requests)[next];
    sendOffMac(network, request, context,
               [&network, requests, next, notes, context,
                done = std::move(done)](bool, std::string note) mutable {
                   // The success flag is dropped and only the note is kept, prefixed with the
                   // host. `next` was captured by value, so it still names this request.
                   notes->push_back(requestHost((*requests)[next]) + ": " + note);
                   sendNext(network, requests, next + 1, notes, context, std::move(done));
               });
}

} // namespace

void sendOffMacAll(QNetworkAccessManager& network, std::vector<OffMacRequest> requests,
                   QObject* context, std::function<void(std::vector<std::string> notes)> done) {
    sendNext(network, std::make_shared<std::vector<OffMacRequest>>(std::move(requests)), 0,
             std::make_shared<std::vector<std::string>>(), QPointer<QObject>(context),
             std::move(done));
}

} // namespace quorvane
