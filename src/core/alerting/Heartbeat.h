#pragma once

#include "alerting/OffMacRequest.h"
#include "base/Machine.h"
#include "health/Issue.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A dead man's switch: after every check the Mac pings a monitoring service's URL, and the
// service alerts the user when the pings stop (the Mac is off, asleep for days, or the program
// has quit). Only the URL is sent: no names, no body.

// Why `url` can't be a heartbeat address, in the settings window's words; none when it is
// fine: https anywhere, or http to this machine or the local network, without user info or a
// fragment. An empty text has no problem (the heartbeat is simply not set up).
std::optional<std::string> heartbeatURLProblem(std::string_view url,
                                               Machine::Kind kind = Machine::Kind::mac);

// The ping for a check whose overall level is `level`: a GET of the URL, or of the URL with
// "/fail" added to its path when the level is red. None when the URL has a problem or is empty.
std::optional<OffMacRequest> heartbeatRequest(std::string_view url, HealthLevel level);

} // namespace quorvane
