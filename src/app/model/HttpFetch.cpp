/*
 * Sends one HTTP request through Qt. The redirect, read, deadline and finish handlers all fill one
 * shared FetchResult, which goes to `done` once, on finish, unless `context` is gone by then. The
 * body is capped, the request has a deadline, and redirects are followed only where
 * `followRedirect` allows. Replies are told apart as transport failures or HTTP error statuses.
 */
#include "model/HttpFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace quorvane {

// The deadline firing counts as a transport failure. So does a Qt error with status 0 or a 2xx
// status; an error with status 404 is the server's answer.
bool isTransportFailure(bool timedOut, bool errorReported, int status) {
    return timedOut || (errorReported && (status == 0 || (status >= 200 && status <= 299)));
}

void fetch(QNetworkAccessManager& network, const FetchRequest& request, QObject* context,
           std::function<void(FetchResult)> done) {
    QNetworkRequest http(request.url);
    for (const auto& [name, value] : request.headers)
        http.setRawHeader(name, value);
    // Nothing is taken from or left in the cache, cookies or stored credentials.
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Every redirect is ours to judge: Qt's own policies would follow one to any host.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* reply = network.sendCustomRequest(http, request.method, request.body);
    auto result = std::make_shared<FetchResult>();
    // One byte past `maxBytes` is allowed so an over-long body shows: with maxBytes 1000 the limit
    // is 1001, and reaching 1001 bytes means too long.
    const std::size_t limit = request.maxBytes + 1;
    reply->setProperty("limit", QVariant::fromValue<qulonglong>(limit));

    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, result, follow = request.followRedirect](const QUrl& to) {
                         // Without `followRedirect`, or when it says no, the reply is aborted and
                         // the redirect's status kept.
                         if (follow && follow(to)) {
                             emit reply->redirectAllowed();
                             return;
                         }
                         const QVariant status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         result->redirectRefused = true;
                         result->status = status.isValid() ? status.toInt() : 0;
                         reply->abort();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, result, limit] {
        // Reads only what is left below the limit, so the body never grows past it.
        const QByteArray chunk = reply->read(qint64(limit - std::min(limit, result->body.size())));
        result->body.append(chunk.constData(), std::size_t(chunk.size()));
        if (result->body.size() >= limit) {
            result->tooLong = true;
            reply->abort();
        }
    });

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, result] {
        result->timedOut = true;
        reply->abort();
    });
    // A non-finite timeout becomes 20 seconds; the others are clamped to 0..3600 seconds.
    const double seconds = std::isfinite(request.timeout) ? request.timeout : 20.0;
    deadline->start(
        std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.0, 3600.0) * 1000)));

    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, result, context = QPointer<QObject>(context), done = std::move(done)] {
            reply->deleteLater();
            if (!context)
                return;
            // Picks up data still buffered at finish; skipped after an abort.
            if (!result->tooLong && !result->timedOut && reply->isOpen()) {
                const std::size_t limit = reply->property("limit").toULongLong();
                const QByteArray rest =
                    reply->read(qint64(limit - std::min(limit, result->body.size())));
                result->body.append(rest.constData(), std::size_t(rest.size()));
                result->tooLong = result->body.size() >= limit;
            }
            if (result->redirectRefused) {
                result->error = "redirected to an address that isn't allowed";
                done(std::move(*result));
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            result->status = status.isValid() ? status.toInt() : 0;
            const bool error = reply->error() != QNetworkReply::NoError;
            if (error)
                result->error = reply->errorString().toStdString();
            // Aborting an over-long body also raises an error, so tooLong is never counted as a
            // transport failure.
            result->transportError =
                !result->tooLong && isTransportFailure(result->timedOut, error, result->status);
            done(std::move(*result));
        });
}

} // namespace quorvane
