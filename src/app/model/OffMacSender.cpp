#include "model/OffMacSender.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

namespace quorvane {

void sendOffMac(QNetworkAccessManager& network, const OffMacRequest& request, QObject* context,
                std::function<void(bool ok, std::string note)> done) {
    QNetworkRequest http(QUrl(QString::fromStdString(request.url), QUrl::StrictMode));
    for (const auto& [name, value] : request.headers)
        http.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Alerts are never cached, and a redirect may not lead from https to http.
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply* reply = network.sendCustomRequest(
        http, QByteArray::fromStdString(request.method), QByteArray::fromStdString(request.body));
    // The answer itself is not needed: keep none of it.
    reply->setReadBufferSize(4096);

    // One deadline for the whole exchange, not just for a pause between packets.
    auto timedOut = std::make_shared<bool>(false);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    const double seconds = std::isfinite(request.timeout) ? request.timeout : offMacTimeout;
    deadline->start(
        std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.0, 3600.0) * 1000)));

    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply] { reply->skip(reply->bytesAvailable()); });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, timedOut, context = QPointer<QObject>(context), done = std::move(done)] {
            reply->deleteLater();
            if (!context)
                return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (*timedOut) {
                done(false, "Couldn't reach the server: The request timed out.");
            } else if (status.isValid()) {
                const int code = status.toInt();
                if (code >= 200 && code <= 299)
                    done(true, "Sent");
                else
                    done(false, "The server answered " + std::to_string(code));
            } else if (reply->error() != QNetworkReply::NoError) {
                done(false, "Couldn't reach the server: " + reply->errorString().toStdString());
            } else {
                // An answer that is not HTTP at all.
                done(false, "The server answered 0");
            }
        });
}

namespace {

void sendNext(QNetworkAccessManager& network, std::shared_ptr<std::vector<OffMacRequest>> requests,
              std::size_t next, std::shared_ptr<std::vector<std::string>> notes,
              QPointer<QObject> context, std::function<void(std::vector<std::string>)> done) {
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
