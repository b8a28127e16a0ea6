/*
 * Checks the address of a language model server that must run on this machine, uses it, and turns
 * its chat answers into explanations. localModelURLProblem decides which addresses are accepted,
 * and localModelEndpoint builds an endpoint only from one it accepts. chatRequestBody makes the
 * request body, and explanationFromChatAnswer pulls the text back out, passing it through
 * explanationIsAcceptable. availabilityWithoutServer and explanationFallbackText choose what the
 * user reads when no explanation arrives.
 */
#include "assistance/LocalModel.h"

#include "assistance/Explain.h"
#include "base/ParsedURL.h"
#include "base/Trim.h"
#include "history/JSONFileStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace quorvane {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// 127.0.0.0/8 written as four decimal parts.
bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so a trailing dot, as in "127.0.0.1.", yields
    // an empty last piece and fails.
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view piece = host.substr(start, dot - start);
        if (piece.empty() || piece.size() > 3 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const int value = std::stoi(std::string(piece));
        if (value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        start = dot + 1;
    }
    // Short forms such as "127.1" stop at two parts and fail.
    return parts == 4;
}

} // namespace

std::optional<std::string> localModelURLProblem(std::string_view url, Machine::Kind kind) {
    url = trimmedSpace(url);
    const auto parsed = ParsedURL::parse(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed)
        return "This isn't a web address, for example http://127.0.0.1:8080.";
    const std::string scheme = lowered(parsed->part(CURLUPART_SCHEME).value_or(""));
    if (scheme != "http" && scheme != "https")
        return "Use an http or https address.";
    // A URL carrying a user name or password is refused outright.
    if (parsed->part(CURLUPART_USER) || parsed->part(CURLUPART_PASSWORD))
        return "Leave out the user name and password.";
    std::string host = lowered(parsed->part(CURLUPART_HOST).value_or(""));
    // curl rewrites short numeric forms ("127.1"); only an address written out counts.
    const bool written = lowered(std::string(url)).find(host) != std::string::npos;
    // curl keeps the brackets on an IPv6 host, so the host is compared as "[::1]".
    if (host == "localhost" || host == "[::1]" || (written && isLoopbackIPv4(host)))
        return std::nullopt;
    return "Only a server on " + thisMachine(kind) +
           " can be used (localhost, 127.0.0.1 or ::1), so nothing leaves it.";
}

std::optional<std::string> localModelEndpoint(std::string_view baseURL, std::string_view path) {
    if (localModelURLProblem(baseURL))
        return std::nullopt;
    // The check above succeeded on the same trimmed text, so this parse succeeds.
    auto parsed = ParsedURL::parse(trimmedSpace(baseURL), CURLU_NON_SUPPORT_SCHEME);
    std::string full = parsed->part(CURLUPART_PATH).value_or("/");
    // Trailing slashes are removed first, so a base path of "/" or "/v1/" joins path without a
    // doubled slash.
    while (full.ends_with('/'))
        full.pop_back();
    // A base that already ends in "/v1" (as some servers document it) is not doubled.
    if (full.ends_with("/v1") && path.starts_with("/v1/"))
        full.resize(full.size() - 3);
    full += path;
    // Any query or fragment on the base is removed, so the endpoint is just scheme, host, port and
    // path.
    if (curl_url_set(parsed->handle(), CURLUPART_PATH, full.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed->handle(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed->handle(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    return parsed->part(CURLUPART_URL);
}

std::string localModelUnansweredText(std::string_view baseURL, Machine::Kind kind) {
    std::string where = thisMachine(kind);
    if (const auto parsed = ParsedURL::parse(trimmedSpace(baseURL), CURLU_NON_SUPPORT_SCHEME))
        if (auto host = parsed->part(CURLUPART_HOST); host && !host->empty()) {
            where = *host;
            if (const auto port = parsed->part(CURLUPART_PORT))
                where += ":" + *port;
        }
    return "The language model server at " + where +
           " didn't answer. Check that it's running, then try again.";
}

AIAvailability availabilityWithoutServer(const std::optional<OSVersion>& os, Machine::Kind kind) {
    // Without a server, any non-Mac needs one. A Mac with an unknown or pre-26 version needs macOS
    // 26, and a Mac on 26 or later is reported as not eligible.
    if (kind != Machine::Kind::mac)
        return AIAvailability::needsLocalModel;
    const auto major = macOSMajorVersion(os);
    return !major || *major < 26 ? AIAvailability::needsMacOS26 : AIAvailability::notEligible;
}

std::string explanationFallbackText(AIAvailability availability,
                                    const std::optional<std::string>& localModelURL) {
    // With a local server set, preparing is taken to mean the server did not answer, so the text
    // points the user at that server.
    if (localModelURL && availability == AIAvailability::preparing)
        return localModelUnansweredText(*localModelURL);
    return aiFallbackText(availability);
}

std::string chatRequestBody(const std::optional<std::string>& model, std::string_view prompt) {
    // ordered_json keeps model before messages; a blank model name leaves the key out.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (model && !trimmedSpace(*model).empty())
        body["model"] = std::string(trimmedSpace(*model));
    body["messages"] = nlohmann::ordered_json::array(
        {{{"role", "system"}, {"content", std::string(explainInstructions)}},
         {{"role", "user"}, {"content", std::string(prompt)}}});
    // Invalid UTF-8 in an issue's text must not make the request unsendable.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> explanationFromChatAnswer(std::string_view answer) {
    // The size cap is checked before parsing, so an oversized answer is never parsed.
    if (answer.size() > maxLocalModelAnswerBytes)
        return std::nullopt;
    const auto json = storefile::parse(answer);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto choices = json->find("choices");
    if (choices == json->end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    // Only the first choice's message.content is used; any other shape gives none.
    const nlohmann::json& first = (*choices)[0];
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object())
        return std::nullopt;
    const nlohmann::json& message = first["message"];
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string())
        return std::nullopt;
    // A blank answer, or one containing a forbidden phrase, gives none, so the caller falls back
    // to its other text.
    const std::string text(trimmedSpace(content->get_ref<const std::string&>()));
    if (text.empty() || !explanationIsAcceptable(text))
        return std::nullopt;
    return text;
}

std::optional<int> macOSMajorVersion(const std::optional<OSVersion>& os) {
    // The version must start with a digit, and its leading digits form the major version: "15.4"
    // gives 15.
    if (!os || os->version.empty() || !std::isdigit(static_cast<unsigned char>(os->version[0])))
        return std::nullopt;
    int major = 0;
    for (char c : os->version) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        major = major * 10 + (c - '0');
        // A value over 1000 gives none, which also prevents overflow on a long run of digits.
        if (major > 1000)
            return std::nullopt;
    }
    return major;
}

} // namespace quorvane
