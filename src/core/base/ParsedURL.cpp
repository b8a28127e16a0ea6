/*
 * Wraps libcurl's URL handle: parse checks the text's shape before curl_url_set, and part copies
 * one piece out and frees curl's string.
 */
#include "base/ParsedURL.h"

namespace quorvane {

std::optional<ParsedURL> ParsedURL::parse(std::string_view text, unsigned flags) {
    const std::size_t colon = text.find(':');
    if (text.find('\0') != std::string_view::npos || colon == std::string_view::npos ||
        text.substr(colon + 1, 2) != "//" || colon + 3 == text.size() || text[colon + 3] == '/')
        return std::nullopt;
    ParsedURL url(curl_url());
    if (!url.url_ ||
        curl_url_set(url.url_.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    return url;
}

std::optional<std::string> ParsedURL::part(CURLUPart which, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(url_.get(), which, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace quorvane
