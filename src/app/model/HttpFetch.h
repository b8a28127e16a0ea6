#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QObject;

namespace quorvane {

// One HTTP exchange whose answer matters (the update feed, the local language model), bounded
// in time and in memory: the answer is read at most to `maxBytes` + 1 bytes, and a longer one is
// cut off there and marked `tooLong`.
struct FetchRequest {
    QUrl url;
    QByteArray method = "GET";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    double timeout = 20;              // seconds, for the whole exchange
    std::size_t maxBytes = 64 * 1024; // the most of the answer that is kept
    bool httpsRedirectsOnly = true;   // follow a redirect only to an https address
};

struct FetchResult {
    int status = 0; // the HTTP status; 0 without an HTTP answer
    bool transportError = false;
    bool timedOut = false;
    bool tooLong = false; // the answer went past maxBytes; `body` holds maxBytes + 1 bytes
    std::string error;    // what went wrong on the way, in Qt's words; empty when nothing did
    std::string body;

    // A whole answer with status 200.
    bool ok() const { return status == 200 && !transportError && !tooLong; }
};

// Performs `request` and calls `done` on `context`'s thread with what came back; `done` is not
// called when `context` is gone by then.
void fetch(QNetworkAccessManager& network, const FetchRequest& request, QObject* context,
           std::function<void(FetchResult)> done);

} // namespace quorvane
