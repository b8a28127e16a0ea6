/*
 * Checks a heartbeat ping URL and turns it into the GET request sent after each check.
 * heartbeatRequest repeats heartbeatURLProblem itself, so a URL that would be rejected in the
 * settings never yields a request, and it parses the trimmed URL a second time to edit its path.
 */
#include "alerting/Heartbeat.h"

#include "base/ParsedURL.h"
#include "base/Trim.h"

#include <cctype>

namespace quorvane {

std::optional<std::string> heartbeatURLProblem(std::string_view url, Machine::Kind kind) {
    url = trimmedSpace(url);
    if (url.empty())
        return std::nullopt;
    // CURLU_NON_SUPPORT_SCHEME lets curl accept schemes it has no handler for, so the scheme is
    // judged by ntfyServerAllowed below rather than rejected as unparsable.
    const auto parsed = ParsedURL::parse(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed)
        return "This isn't a web address. Copy the ping URL from your monitoring service.";
    if (parsed->part(CURLUPART_USER) || parsed->part(CURLUPART_PASSWORD))
        return "Leave out the user name and password: the ping URL itself is the secret.";
    if (parsed->part(CURLUPART_FRAGMENT))
        return "Remove the part after \"#\": it is never sent.";
    // The same rule as for an ntfy server: https anywhere, plain http only nearby.
    if (!ntfyServerAllowed(url))
        return "Use an https address (plain http only to " + thisMachine(kind) +
               " or the local network).";
    return std::nullopt;
}

std::optional<OffMacRequest> heartbeatRequest(std::string_view url, HealthLevel level) {
    url = trimmedSpace(url);
    if (url.empty() || heartbeatURLProblem(url))
        return std::nullopt;
    auto parsed = ParsedURL::parse(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed)
        return std::nullopt;
    if (level == HealthLevel::red) {
        // A missing path counts as "/"; trailing slashes are dropped before adding, so
        // "/ping/abc/" becomes "/ping/abc/fail" and "/" becomes "/fail".
        std::string path = parsed->part(CURLUPART_PATH).value_or("/");
        while (path.ends_with('/'))
            path.pop_back();
        path += "/fail";
        if (curl_url_set(parsed->handle(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
            return std::nullopt;
    }
    const auto full = parsed->part(CURLUPART_URL);
    if (!full)
        return std::nullopt;
    OffMacRequest request;
    request.method = "GET";
    request.url = *full;
    request.timeout = offMacTimeout;
    request.redirects = RedirectRule::ntfyServer;
    return request;
}

} // namespace quorvane
