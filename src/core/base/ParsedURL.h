#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A URL taken apart by libcurl's parser, which keeps it for later questions about its parts.
class ParsedURL {
public:
    // `text` as an absolute URL: a scheme, "//" and a non-empty authority (curl alone reads
    // "https:/host" and "https:///host" as naming "host"). `flags` go to curl, for example
    // CURLU_NON_SUPPORT_SCHEME to parse schemes curl itself does not speak. None otherwise.
    static std::optional<ParsedURL> parse(std::string_view text, unsigned flags = 0);

    // One part as text; none when the URL has no such part.
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const;

    CURLU* handle() const { return url_.get(); }

private:
    struct Cleanup {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    explicit ParsedURL(CURLU* url) : url_(url) {}

    std::unique_ptr<CURLU, Cleanup> url_;
};

} // namespace quorvane
