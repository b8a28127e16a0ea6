/*
 * Checks the heartbeat address rules and the ping request built from them. heartbeatURLProblem
 * returns an optional message, where an empty result means the address is accepted.
 * heartbeatRequest turns an accepted address and a health level into a bodiless GET, and red
 * health sends it to the address's fail path instead.
 */
#include "alerting/Heartbeat.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Each row pairs an address with whether it is accepted. Blank text passes, and whitespace around
// an address is trimmed. Plain http passes for the private and loopback addresses here but not for
// a public host. User info, a fragment, another scheme or a missing scheme are refused.
TEST(HeartbeatURL, AllowedLikeAnNtfyServerWithoutUserInfoOrFragment) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"", true},
        {" https://hc-ping.com/5f1e2d3c-aaaa-bbbb-cccc-0123456789ab\n", true},
        {"https://status.example.org/ping?token=x", true},
        {"http://192.168.1.10:8000/ping/abc", true},
        {"http://127.0.0.1:8000/ping", true},
        {"http://hc-ping.com/abc", false},
        {"https://user:pw@hc-ping.com/abc", false},
        {"https://hc-ping.com/abc#start", false},
        {"ftp://hc-ping.com/abc", false},
        {"hc-ping.com/abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!heartbeatURLProblem(c.url).has_value(), c.allowed) << c.url;
    // Besides acceptance, the exact wording of the fragment problem is fixed here.
    EXPECT_EQ(heartbeatURLProblem("https://hc-ping.com/abc#x"),
              "Remove the part after \"#\": it is never sent.");
}

TEST(HeartbeatRequest, AGetOfTheURLOrItsFailAddressWhenRed) {
    const std::string url = "https://hc-ping.com/abc/";
    for (const HealthLevel level : {HealthLevel::green, HealthLevel::unknown, HealthLevel::amber}) {
        const auto request = heartbeatRequest(url, level);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->url, "https://hc-ping.com/abc/");
        EXPECT_TRUE(request->headers.empty());
        EXPECT_TRUE(request->body.empty());
        EXPECT_EQ(request->timeout, 15);
    }
    // Red adds fail as a new last path segment placed before the query, so a trailing slash is not
    // doubled and ?k=1 stays after it.
    EXPECT_EQ(heartbeatRequest(url, HealthLevel::red)->url, "https://hc-ping.com/abc/fail");
    EXPECT_EQ(heartbeatRequest("https://x.example/p?k=1", HealthLevel::red)->url,
              "https://x.example/p/fail?k=1");
    // A blank or refused address gives no request at all, whatever the level.
    EXPECT_FALSE(heartbeatRequest("", HealthLevel::green));
    EXPECT_FALSE(heartbeatRequest("https://u@x.example/p", HealthLevel::green));
}

} // namespace
} // namespace quorvane
