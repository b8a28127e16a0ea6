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
    // Whether a redirect to this address may be followed; asked for every step of a chain, so
    // each target passes the rule the first address passed. Unset: no redirect is followed.
    std::function<bool(const QUrl& target)> followRedirect;
};

struct FetchResult {
    int status = 0; // the HTTP status; 0 without an HTTP answer; a refused redirect's own status
    bool transportError = false; // no answer, or one that did not arrive whole
    bool timedOut = false;
    bool tooLong = false;         // the answer went past maxBytes; `body` holds maxBytes + 1 bytes
    bool redirectRefused = false; // the server sent us to an address the rule refuses
    std::string error; // what went wrong on the way, in Qt's words; empty when nothing did
    std::string body;

    // A whole answer with status 200.
    bool ok() const { return status == 200 && !transportError && !tooLong; }
};

// Why a transfer counts as failed in transit: it timed out, or Qt reports an error while the
// status says the answer itself was fine (2xx: the connection closed before the answer was
// whole) or there is no status at all. An error status with its error is an answer, not a
// transport failure.
bool isTransportFailure(bool timedOut, bool errorReported, int status);

// Performs `request` and calls `done` on `context`'s thread with what came back; `done` is not
// called when `context` is gone by then.
void fetch(QNetworkAccessManager& network, const FetchRequest& request, QObject* context,
           std::function<void(FetchResult)> done);

} // namespace quorvane
