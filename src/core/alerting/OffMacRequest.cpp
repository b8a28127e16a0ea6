/*
 * Builds the HTTP requests that carry one alert to ntfy and Pushover, and judges the settings
 * those requests come from. The topic and server checks (ntfyTopicProblem, ntfyServerAllowed) feed
 * isComplete, which both ntfyRequest and sendsAlerts depend on. offMacRequests collects an ntfy
 * request and then a Pushover one, and offMacConfigured and offMacForwards only ask whether that
 * list would be non-empty. Each request carries a redirect rule that redirectAllowed applies to
 * any redirect target, while requestHost and offMacLastNote match the hosts of the configured
 * requests against the note left by the last send.
 */
#include "alerting/OffMacRequest.h"

#include "base/ParsedURL.h"
#include "base/Trim.h"
#include "othertools/ForeignText.h"
#include "othertools/SafeRead.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace quorvane {

namespace {

// Counted in user-perceived characters, as characters() splits them, not in bytes.
constexpr std::size_t maxTopicCharacters = 64;
// A valid topic with fewer bytes than this is reported as guessable by ntfyTopicIsGuessable.
constexpr std::size_t guessableBelow = 16;
// headerSafe cuts the ntfy Title header to this many kept bytes.
constexpr std::size_t ntfyTitleMax = 200;
// Pushover's title and message are cut with firstCharacters to these lengths.
constexpr std::size_t pushoverTitleMax = 250;
constexpr std::size_t pushoverMessageMax = 1024;

// ASCII only, so any non-ASCII character, even a letter, makes a topic invalid.
bool isTopicCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The text split into user-perceived characters, each as UTF-8 (ill-formed bytes repaired).
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks)
        return out;
    breaks->setText(decoded);
    // Each pair of consecutive boundaries brackets one character, and the loop stops when next()
    // reports DONE, so empty text yields no characters.
    for (std::int32_t start = breaks->first(), end = breaks->next();
         end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string character;
        decoded.tempSubString(start, end - start).toUTF8String(character);
        out.push_back(std::move(character));
    }
    return out;
}

// `text` as an absolute URL; schemes curl itself does not speak are still parsed, so that they
// can be refused by name.
std::optional<ParsedURL> parse(std::string_view text) {
    return ParsedURL::parse(text, CURLU_NON_SUPPORT_SCHEME);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host as the user would write it: lower case, an IPv6 address without its brackets.
std::optional<std::string> hostOf(const ParsedURL& url) {
    auto host = url.part(CURLUPART_HOST);
    if (!host || host->empty())
        return std::nullopt;
    // curl gives an IPv6 host in brackets, as in "[::1]", and stripping them lets isLocalHost
    // compare it with "::1".
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return lowered(std::move(*host));
}

// Exactly four dot-separated parts of one to three ASCII digits each, with values 0 to 255.
std::optional<std::array<int, 4>> dottedIPv4(std::string_view host) {
    std::array<int, 4> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        // For the last piece, dot is npos and substr takes the rest of host.
        const std::string_view piece = host.substr(start, dot - start);
        if (index == 4 || piece.empty() || piece.size() > 3 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int value = 0;
        for (char c : piece)
            value = value * 10 + (c - '0');
        if (value > 255)
            return std::nullopt;
        parts[index++] = value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Fewer than four pieces, as in "10.0.0", fail here.
    if (index != 4)
        return std::nullopt;
    return parts;
}

// `written` is the URL as the user typed it: curl rewrites numeric hosts ("10.0.0" becomes
// 10.0.0.0, "0x7f.1" becomes 127.0.0.1), and only an address written out in four decimal parts
// counts as one on the local network.
bool isLocalHost(const std::string& host, std::string_view written) {
    // Names are checked before any address, so "printer.local" passes by its name alone.
    if (host == "localhost" || host == "::1" || host.ends_with(".local"))
        return true;
    const auto ip = dottedIPv4(host);
    if (ip && lowered(std::string(written)).find(host) == std::string::npos)
        return false;
    if (host == "127.0.0.1")
        return true;
    if (!ip)
        return false;
    const auto [a, b, c, d] = *ip;
    (void)c;
    (void)d;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Percent-encodes a form field's name or value: everything but letters, digits and "-._~",
// so "+", "&" and "=" in an alert arrive as themselves.
std::string formEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    // Each byte outside the unreserved set becomes "%" plus two upper-case hex digits: a space
    // gives "%20", and "é" (two UTF-8 bytes) gives "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> ntfyTopicProblem(std::string_view topic) {
    // Trimmed first, so spaces pasted around a topic are neither counted nor reported.
    topic = trimmedSpace(topic);
    if (topic.empty())
        return std::nullopt;
    const std::vector<std::string> all = characters(topic);
    // Length is checked before the characters, so a long topic with bad characters is reported
    // only as too long.
    if (all.size() > maxTopicCharacters)
        return "Too long: a topic can have at most 64 characters (this has " +
               std::to_string(all.size()) + ").";
    for (const std::string& character : all) {
        // A character of more than one byte is never accepted, so it falls through and is named in
        // curly quotes: "café" gives "(no “é”)". Only the first bad character is reported.
        if (character.size() == 1 && isTopicCharacter(character[0]))
            continue;
        const std::string what = character == " " ? "spaces" : "\u201C" + character + "\u201D";
        return "Use only letters, numbers, - and _ (no " + what + ").";
    }
    return std::nullopt;
}

bool ntfyTopicIsGuessable(std::string_view topic) {
    topic = trimmedSpace(topic);
    // A valid topic is ASCII, so its bytes are its characters.
    return !topic.empty() && !ntfyTopicProblem(topic) && topic.size() < guessableBelow;
}

bool ntfyServerAllowed(std::string_view server) {
    server = trimmedSpace(server);
    // Unparsable text, a missing or empty host, and a missing scheme all refuse the server.
    const auto url = parse(server);
    if (!url)
        return false;
    const auto host = hostOf(*url);
    const auto scheme = url->part(CURLUPART_SCHEME);
    if (!host || !scheme)
        return false;
    const std::string kind = lowered(*scheme);
    if (kind == "https")
        return true;
    // Plain http is checked against the typed text as well, so curl's rewriting of numeric hosts
    // cannot make an address look local. Any scheme other than http or https is refused.
    return kind == "http" && isLocalHost(*host, server);
}

std::string headerSafe(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text) {
        // The limit counts kept bytes and is checked before each byte is added: max 3 on "a\tbcd"
        // gives "abc". Every byte of a non-ASCII character is dropped, so "Café" becomes "Caf".
        if (out.size() == max)
            break;
        if (c >= 32 && c <= 126)
            out += c;
    }
    return out;
}

bool isComplete(const NtfyChannel& channel) {
    const std::string_view topic = trimmedSpace(channel.topic);
    // The topic is trimmed here as in ntfyRequest, which puts the trimmed topic into the URL.
    return !topic.empty() && !ntfyTopicProblem(topic) && ntfyServerAllowed(channel.server);
}

bool sendsAlerts(const NtfyChannel& channel) {
    // An unset on-switch counts as on.
    return isComplete(channel) && channel.on.value_or(true);
}

std::optional<OffMacRequest> ntfyRequest(const NtfyChannel& channel, std::string_view title,
                                         std::string_view body, bool urgent) {
    // An incomplete channel returns before any parsing, so only a valid topic and an allowed
    // server ever reach the URL.
    if (!isComplete(channel))
        return std::nullopt;
    const auto server = parse(trimmedSpace(channel.server));
    if (!server)
        return std::nullopt;
    // The topic becomes the last path component; a server's own path (a proxy's prefix, say)
    // and query stay as they are, and a fragment is never sent anyway.
    std::string path = server->part(CURLUPART_PATH).value_or("/");
    if (!path.ends_with('/'))
        path += '/';
    path += trimmedSpace(channel.topic); // only letters, digits, "-" and "_": nothing to encode
    // Both edits act on the parsed handle, and the full URL is read back from it afterwards, so
    // curl renders the final address.
    if (curl_url_set(server->handle(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(server->handle(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    const auto url = server->part(CURLUPART_URL);
    if (!url)
        return std::nullopt;
    // The Title header goes through headerSafe, but the body is sent as given; an urgent alert
    // gets Priority high.
    return OffMacRequest{
        .method = "POST",
        .url = *url,
        .headers = {{"Title", headerSafe(title, ntfyTitleMax)},
                    {"Priority", urgent ? "high" : "default"},
                    {"Tags", "floppy_disk"},
                    {"Content-Type", "text/plain; charset=utf-8"}},
        .body = std::string(body),
        .timeout = offMacTimeout,
        .redirects = RedirectRule::ntfyServer,
    };
}

std::optional<OffMacRequest> pushoverRequest(std::string_view userKey, std::string_view appToken,
                                             std::string_view title, std::string_view body,
                                             bool urgent, std::string_view endpoint) {
    // An empty key means Pushover is not set up; nothing else about the keys is checked.
    if (userKey.empty() || appToken.empty())
        return std::nullopt;
    // The fields keep this order in the body, token first. Urgent maps to priority 1, anything
    // else to 0.
    const std::pair<std::string_view, std::string> fields[] = {
        {"token", std::string(appToken)},
        {"user", std::string(userKey)},
        {"title", firstCharacters(title, pushoverTitleMax)},
        {"message", firstCharacters(body, pushoverMessageMax)},
        {"priority", urgent ? "1" : "0"},
    };
    std::string form;
    // A title of "Disk full" encodes as "title=Disk%20full", joined to the other fields by "&",
    // with none before the first.
    for (const auto& [name, value] : fields) {
        if (!form.empty())
            form += '&';
        form += formEncoded(name) + '=' + formEncoded(value);
    }
    // No redirect rule is given, so the default sameHostHttps applies and the form, keys included,
    // never follows a redirect to another host or to plain http.
    return OffMacRequest{
        .method = "POST",
        .url = std::string(endpoint),
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = std::move(form),
        .timeout = offMacTimeout,
    };
}

std::string makeNtfyTopic(const std::optional<std::string>& modelName, std::string_view random) {
    std::string model;
    if (modelName) {
        // Lower-cased as Unicode first, so a letter that lower-cases to ASCII is kept.
        icu::UnicodeString name = icu::UnicodeString::fromUTF8(
            icu::StringPiece(modelName->data(), static_cast<std::int32_t>(modelName->size())));
        std::string lower;
        name.toLower(icu::Locale::getRoot()).toUTF8String(lower);
        // Only a to z are kept, up to 20 of them, so digits and spaces vanish: "MacBook Pro"
        // becomes "macbookpro".
        for (char c : lower)
            if (c >= 'a' && c <= 'z' && model.size() < 20)
                model += c;
    }
    // A missing name, or one with no ASCII letters, falls back to "mac".
    if (model.empty())
        model = "mac";
    std::string hex;
    // Only hex digits of random are kept, lower-cased, at most 16: "1F3A-zz9" gives "1f3a9". With
    // none, the topic ends in "-".
    for (char c : random) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) && hex.size() < 16)
            hex += lower;
    }
    return "quorvane-" + model + "-" + hex;
}

std::optional<std::string> macModelName(const Machine& mac) {
    // A product name is a few dozen bytes; anything near the limit is not one.
    const auto bytes = readSmallFile(mac, "/sys/class/dmi/id/product_name", 4096);
    if (!bytes)
        return std::nullopt;
    std::string raw;
    // NUL bytes are dropped before UTF-8 repair, so a padded file leaves no NULs in the name.
    for (std::uint8_t byte : *bytes)
        if (byte != 0)
            raw += static_cast<char>(byte);
    std::string text = repairedUTF8(raw);
    // Text from the first "(" onward is cut off and the rest trimmed, so "Name (variant)\n" gives
    // "Name". If nothing is left, there is no name.
    if (const std::size_t paren = text.find('('); paren != std::string::npos)
        text.resize(paren);
    const std::string_view name = trimmedSpace(text);
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

std::optional<NtfyChannel> ntfyChannel(const WatchPreferences& prefs, std::string_view topic) {
    if (!prefs.ntfy)
        return std::nullopt;
    // The stored topic replaces the preferences' topic even when it is empty; isComplete later
    // refuses an empty one.
    NtfyChannel channel = *prefs.ntfy;
    channel.topic = std::string(topic);
    return channel;
}

std::vector<OffMacRequest> offMacRequests(const WatchPreferences& prefs,
                                          const OffMacSecrets& secrets, std::string_view title,
                                          std::string_view body, bool urgent, bool test,
                                          std::string_view endpoint) {
    std::vector<OffMacRequest> requests;
    // A test skips only the on-switch. The channel must still be complete, since ntfyRequest
    // returns none otherwise.
    if (const auto channel = ntfyChannel(prefs, secrets.ntfyTopic);
        channel && (test || sendsAlerts(*channel)))
        if (auto request = ntfyRequest(*channel, title, body, urgent))
            requests.push_back(std::move(*request));
    // Only a value equal to true switches Pushover on, unlike the ntfy switch, where unset means
    // on.
    if (prefs.pushoverOn == true)
        if (auto request = pushoverRequest(secrets.pushoverUser, secrets.pushoverToken, title, body,
                                           urgent, endpoint))
            requests.push_back(std::move(*request));
    return requests;
}

bool offMacConfigured(const WatchPreferences& prefs, const OffMacSecrets& secrets,
                      std::string_view endpoint) {
    // Passing test as true lets a complete but switched-off ntfy channel count; the title and body
    // do not decide whether a request is built.
    return !offMacRequests(prefs, secrets, "t", "b", false, true, endpoint).empty();
}

bool offMacForwards(const WatchPreferences& prefs, const OffMacSecrets& secrets,
                    std::string_view endpoint) {
    // Same as offMacConfigured but with test false, so the ntfy channel's on-switch decides.
    return !offMacRequests(prefs, secrets, "t", "b", false, false, endpoint).empty();
}

std::optional<std::string> offMacLastNote(const std::optional<std::string>& note,
                                          const std::vector<OffMacRequest>& configured) {
    std::vector<std::string> hosts;
    for (const OffMacRequest& request : configured)
        hosts.push_back(requestHost(request) + ":");
    std::string kept;
    std::string_view rest = note ? std::string_view(*note) : std::string_view();
    // With the note "ntfy.sh: sent; api.pushover.net: failed" and only ntfy configured, the loop
    // keeps "ntfy.sh: sent". A missing note gives an empty view and so none.
    while (!rest.empty()) {
        const std::size_t end = rest.find("; ");
        const std::string_view part = rest.substr(0, end);
        if (std::any_of(hosts.begin(), hosts.end(),
                        [&](const std::string& host) { return part.starts_with(host); }))
            kept += (kept.empty() ? "" : "; ") + std::string(part);
        // After the last part, find gives npos and the view is emptied, ending the loop; otherwise
        // the view skips past the two-byte separator.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

bool redirectAllowed(const OffMacRequest& request, std::string_view target) {
    switch (request.redirects) {
    case RedirectRule::ntfyServer:
        // A redirect target is judged as if it were a new server, so it may move to any https host
        // but to plain http only on the local machine or network.
        return ntfyServerAllowed(target);
    case RedirectRule::sameHostHttps: {
        const auto from = parse(request.url);
        const auto to = parse(target);
        if (!from || !to)
            return false;
        const auto host = hostOf(*from);
        // Hosts are compared after lower-casing and bracket removal; an unparsable side or a
        // missing host refuses the redirect.
        return host && hostOf(*to) == host &&
               lowered(to->part(CURLUPART_SCHEME).value_or("")) == "https";
    }
    }
    // Reached only for a value outside the enum.
    return false;
}

std::string requestHost(const OffMacRequest& request) {
    const auto url = parse(request.url);
    // An unparsable URL and a URL without a host both give "server".
    return url ? hostOf(*url).value_or("server") : "server";
}

} // namespace quorvane
