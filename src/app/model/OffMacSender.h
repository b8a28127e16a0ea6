#pragma once

#include "alerting/OffMacRequest.h"

#include <functional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QObject;

namespace quorvane {

// Performs `request` and calls `done` on the main thread with whether the service took it and
// the note the user sees: "Sent", "The server answered 500", or "Couldn't reach the server: "
// and what went wrong. The request's own time-out bounds the whole exchange; nothing is
// retried. `done` is not called when `context` is gone by then.
void sendOffMac(QNetworkAccessManager& network, const OffMacRequest& request, QObject* context,
                std::function<void(bool ok, std::string note)> done);

// Sends the requests one after another and calls `done` with one note per request: the host,
// ": " and what sending gave.
void sendOffMacAll(QNetworkAccessManager& network, std::vector<OffMacRequest> requests,
                   QObject* context, std::function<void(std::vector<std::string> notes)> done);

} // namespace quorvane
