/*
 * Covers how alerts leave the machine: which ntfy servers and topics are accepted, how titles
 * become header-safe, and how ntfy and Pushover requests are built. It also covers which redirects
 * may be followed and which requests one alert produces from the preferences and secrets. The
 * builders return an optional OffMacRequest, and an empty one means nothing is sent. Other tests
 * cover topic generation from the model name and the identifier, the model name read from a
 * temporary machine root, and the generic texts used when full text is not forwarded.
 */
#include "alerting/OffMacMessage.h"
#include "alerting/OffMacRequest.h"

#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {

// Failures show the request as text.
void PrintTo(const OffMacRequest& request, std::ostream* out) {
    *out << request.method << " " << request.url << " (" << request.timeout << " s)";
    // Headers print one per line, so a failed comparison shows which header differs.
    for (const auto& [name, value] : request.headers)
        *out << "\n  " << name << ": " << value;
    *out << "\n  body: " << request.body;
}

namespace {

TEST(NtfyServerAllowed, HttpsAnywhereHttpOnlyOnThisMachineOrTheLocalNetwork) {
    const struct {
        const char* server;
        bool allowed;
    } cases[] = {
        {"https://ntfy.sh", true},
        {"  https://ntfy.example.org/base?x=1  ", true},
        {"https://8.8.8.8", true},
        {"HTTPS://NTFY.SH", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:8080", true},
        {"http://nas.local", true},
        {"http://192.168.1.5", true},
        {"http://10.0.0.1", true},
        {"http://172.16.0.1", true},
        {"http://172.31.255.255", true},
        {"http://8.8.8.8", false},
        {"http://172.32.0.1", false},
        {"http://172.15.0.1", false},
        {"http://10.0.0.256", false}, // a part over 255
        {"http://10.0.0", false},     // three parts
        {"http://0x0a.0.0.1", false}, // not decimal
        {"http://ntfy.sh", false},
        {"ftp://ntfy.sh", false},
        {"ntfy.sh", false},
        {"https://", false},
        {"http:///topic", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntfyServerAllowed(c.server), c.allowed) << c.server;
}

// Surrounding spaces are trimmed first, and a blank topic reports no problem. Topics of up to 15
// characters are guessable, and 64 is the most allowed. The message quotes the first disallowed
// user-perceived character.
TEST(NtfyTopic, ProblemsAndGuessability) {
    const std::string sixtyFive(65, 'a');
    const struct {
        std::string topic;
        std::optional<std::string> problem;
        bool guessable;
    } cases[] = {
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"  alerts_for-ann  ", std::nullopt, true},
        {"abcdefghijklmno", std::nullopt, true},   // 15 characters
        {"abcdefghijklmnop", std::nullopt, false}, // 16 characters
        {std::string(64, 'a'), std::nullopt, false},
        {sixtyFive, "Too long: a topic can have at most 64 characters (this has 65).", false},
        {"my topic", "Use only letters, numbers, - and _ (no spaces).", false},
        {"ann/backups", "Use only letters, numbers, - and _ (no \u201C/\u201D).", false},
        {"ann\"s", "Use only letters, numbers, - and _ (no \u201C\"\u201D).", false},
        // One user-perceived character, however many code points it takes.
        {"caf\u00E9", "Use only letters, numbers, - and _ (no \u201C\u00E9\u201D).", false},
        {"flag\U0001F1E9\U0001F1EA",
         "Use only letters, numbers, - and _ (no \u201C\U0001F1E9\U0001F1EA\u201D).", false},
        // Counted in characters, not bytes.
        {std::string(65, 'a') + "\u00E9",
         "Too long: a topic can have at most 64 characters (this has 66).", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ntfyTopicProblem(c.topic), c.problem) << c.topic;
        EXPECT_EQ(ntfyTopicIsGuessable(c.topic), c.guessable) << c.topic;
    }
}

// CR, LF, tab and anything non-ASCII are removed before the limit applies, so the limit counts
// kept characters: dropping both é leaves abc, which is then cut to ab.
TEST(HeaderSafe, KeepsPrintableASCIIOnlyAndCutsToTheLimit) {
    EXPECT_EQ(headerSafe("Backups \U0001F4BE stopped\r\nInjected: yes", 200),
              "Backups  stoppedInjected: yes");
    EXPECT_EQ(headerSafe("Caf\u00E9 ~ ok\t", 200), "Caf ~ ok");
    EXPECT_EQ(headerSafe(std::string(300, 'x'), 200), std::string(200, 'x'));
    EXPECT_EQ(headerSafe("\u00E9\u00E9abc", 2), "ab");
}

// Leaving on unset means the channel's switch has no value; sendsAlerts treats that like on.
NtfyChannel channel(std::string server, std::string topic, std::optional<bool> on = {}) {
    return NtfyChannel{std::move(server), std::move(topic), on};
}

// The body goes out unchanged, while the title loses the emoji and the curly quotes. The true flag
// gives high priority.
TEST(NtfyRequest, PostsTheBodyUnchangedToTheTopicWithSafeHeaders) {
    const std::string body = "Line one\nLine two \U0001F4BE + & =";
    const auto request =
        ntfyRequest(channel(" https://ntfy.sh ", " quorvane-macbookpro-0123456789abcdef "),
                    "Backups stopped \U0001F4BE on \u201CAnn\u2019s Backup\u201D", body, true);
    const OffMacRequest expected{
        .method = "POST",
        .url = "https://ntfy.sh/quorvane-macbookpro-0123456789abcdef",
        .headers = {{"Title", "Backups stopped  on Anns Backup"},
                    {"Priority", "high"},
                    {"Tags", "floppy_disk"},
                    {"Content-Type", "text/plain; charset=utf-8"}},
        .body = body,
        .timeout = 15,
        .redirects = RedirectRule::ntfyServer,
    };
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, expected);
    // The false flag gives default priority in the second header.
    EXPECT_EQ(ntfyRequest(channel("https://ntfy.sh", "t"), "t", "b", false)->headers[1],
              (std::pair<std::string, std::string>{"Priority", "default"}));
}

// The topic becomes a new path segment without a doubled slash. A query stays after it, a fragment
// is dropped, and the port and IPv6 brackets are kept.
TEST(NtfyRequest, TheTopicBecomesTheLastPathComponent) {
    const struct {
        const char* server;
        const char* url;
    } cases[] = {
        {"https://ntfy.sh/", "https://ntfy.sh/topic"},
        {"https://example.org/ntfy", "https://example.org/ntfy/topic"},
        {"https://example.org/ntfy/", "https://example.org/ntfy/topic"},
        {"https://example.org/ntfy?auth=1", "https://example.org/ntfy/topic?auth=1"},
        {"https://example.org#fragment", "https://example.org/topic"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/topic"},
        {"http://[::1]:8080", "http://[::1]:8080/topic"},
    };
    for (const auto& c : cases) {
        const auto request = ntfyRequest(channel(c.server, "topic"), "t", "b", false);
        ASSERT_TRUE(request) << c.server;
        EXPECT_EQ(request->url, c.url);
    }
}

// A blank or invalid topic, or a server that ntfyServerAllowed refuses, makes the channel
// incomplete and gives no request.
TEST(NtfyRequest, IncompleteChannelsSendNothing) {
    for (const NtfyChannel& c :
         {channel("https://ntfy.sh", ""), channel("https://ntfy.sh", "  "),
          channel("https://ntfy.sh", "a b"), channel("https://ntfy.sh", "a\"/b"),
          channel("https://ntfy.sh", std::string(65, 'a')), channel("http://ntfy.sh", "topic"),
          channel("", "topic"), channel("https://", "topic")}) {
        EXPECT_FALSE(isComplete(c)) << c.server << " " << c.topic;
        EXPECT_FALSE(ntfyRequest(c, "t", "b", false)) << c.server << " " << c.topic;
    }
    // The switch does not affect completeness; only an explicit false stops sendsAlerts.
    EXPECT_TRUE(isComplete(channel("https://ntfy.sh", "topic", false)));
    EXPECT_FALSE(sendsAlerts(channel("https://ntfy.sh", "topic", false)));
    EXPECT_TRUE(sendsAlerts(channel("https://ntfy.sh", "topic")));
    EXPECT_TRUE(sendsAlerts(channel("https://ntfy.sh", "topic", true)));
}

// The title is cut to 250 characters before encoding, which drops the emoji and everything after
// it. Fields come in the order token, user, title, message, priority, and spaces encode as %20.
// Priority is 1 for the true flag and 0 otherwise.
TEST(PushoverRequest, AFormWithEveryFieldEncodedAndCut) {
    const std::string title = std::string(290, 't') + "\U0001F4BE" + std::string(9, 'u');
    const auto request =
        pushoverRequest("user key", "app+token", title, "1 + 1 & a=b \u00E9\nnext", true);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "https://api.pushover.net/1/messages.json");
    EXPECT_EQ(request->timeout, 15);
    EXPECT_EQ(request->headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "application/x-www-form-urlencoded"}}));
    EXPECT_EQ(request->body, "token=app%2Btoken&user=user%20key&title=" + std::string(250, 't') +
                                 "&message=1%20%2B%201%20%26%20a%3Db%20%C3%A9%0Anext&priority=1");
    EXPECT_EQ(pushoverRequest("u", "a", "t", "b", false)->body,
              "token=a&user=u&title=t&message=b&priority=0");
}

TEST(PushoverRequest, MessageIsCutToItsFirst1024Characters) {
    // 2,000 two-code-point characters: cut by character, never inside one.
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "e\u0301";
    const auto request = pushoverRequest("u", "a", "t", body, false);
    ASSERT_TRUE(request);
    std::string message;
    // Each kept pair encodes as e%CC%81, so 1,024 kept characters give 1,024 such runs.
    for (int i = 0; i < 1024; ++i)
        message += "e%CC%81";
    EXPECT_EQ(request->body, "token=a&user=u&title=t&message=" + message + "&priority=0");
}

// Either key being empty yields no request.
TEST(PushoverRequest, NeedsBothKeys) {
    EXPECT_FALSE(pushoverRequest("", "token", "t", "b", false));
    EXPECT_FALSE(pushoverRequest("user", "", "t", "b", false));
}

// The topic is quorvane-, then the model's ASCII letters lowercased and cut to 20, then the first
// 16 hex digits of the identifier lowercased without hyphens. A name without ASCII letters becomes
// mac, and an identifier without hex digits adds nothing.
TEST(MakeNtfyTopic, ModelLettersAndSixteenHexDigits) {
    const std::string uuid = "1F3A9C2E-7B4D-4E8A-9F01-23456789ABCD";
    EXPECT_EQ(makeNtfyTopic("MacBook Pro", uuid), "quorvane-macbookpro-1f3a9c2e7b4d4e8a");
    EXPECT_EQ(makeNtfyTopic("Mac mini 2023 \u00C9dition extra long name", uuid),
              "quorvane-macminiditionextralo-1f3a9c2e7b4d4e8a");
    EXPECT_EQ(makeNtfyTopic("\u65E5\u672C 2024", uuid), "quorvane-mac-1f3a9c2e7b4d4e8a");
    EXPECT_EQ(makeNtfyTopic(std::nullopt, uuid), "quorvane-mac-1f3a9c2e7b4d4e8a");
    EXPECT_EQ(makeNtfyTopic("", "xyz"), "quorvane-mac-");
    // Every generated topic is a valid, unguessable one.
    const std::string topic = makeNtfyTopic("MacBook Pro", uuid);
    EXPECT_FALSE(ntfyTopicProblem(topic));
    EXPECT_FALSE(ntfyTopicIsGuessable(topic));
}

// The name is read from the DMI product_name file under the machine root. The text before any
// parenthesis is trimmed, NUL bytes are dropped and invalid UTF-8 becomes U+FFFD. An empty result
// or a missing file gives no name.
TEST(MacModelName, FromTheProductNameBeforeAnyParenthesis) {
    const struct {
        std::string contents;
        std::optional<std::string> name;
    } cases[] = {
        {"MacBook Pro\n", "MacBook Pro"},     {std::string("Mac\0mini (2023)\n", 16), "Macmini"},
        {"  iMac (24-inch, M1)  ", "iMac"},   {"Caf\xC3 box\n", "Caf\uFFFD box"},
        {"(nothing before)\n", std::nullopt}, {"  \n", std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempMac mac;
        mac.write("/sys/class/dmi/id/product_name", c.contents);
        EXPECT_EQ(macModelName(mac.mac()), c.name) << c.contents;
    }
    testing::TempMac none;
    EXPECT_EQ(macModelName(none.mac()), std::nullopt);
}

TEST(OffMacMessage, TextPicksFullOrGenericTexts) {
    const OffMacMessage message{"Ann's Backup is overdue", "Details", "Backups have stopped",
                                offMacGenericBody(), true};
    EXPECT_EQ(message.text(true),
              (std::pair<std::string, std::string>{"Ann's Backup is overdue", "Details"}));
    EXPECT_EQ(message.text(false),
              (std::pair<std::string, std::string>{
                  "Backups have stopped", "Open Quorvane Ombrel on your Mac for the details."}));
}

// Generic titles name only the kind of problem. Overdue shares its title with noCompleted, and
// notEncrypted gets a general one.
TEST(GenericAlertTitle, NamesNoDiskOrApp) {
    const struct {
        IssueKind kind;
        const char* title;
    } cases[] = {
        {IssueKind::noCompleted, "Backups have stopped"},
        {IssueKind::overdue, "Backups have stopped"},
        {IssueKind::failing, "Backups are failing"},
        {IssueKind::stuck, "A backup seems stuck"},
        {IssueKind::historyShrank, "Older backups were removed"},
        {IssueKind::nearlyFull, "A backup disk is nearly full"},
        {IssueKind::nasUnreachable, "The network backup disk isn't answering"},
        {IssueKind::tool, "A backup app reported a problem"},
        {IssueKind::notEncrypted, "A backup needs attention"},
    };
    for (const auto& c : cases) {
        Issue issue;
        issue.kind = c.kind;
        EXPECT_EQ(genericAlertTitle(issue), c.title);
    }
}

// A request with only its URL set, which is enough for requestHost.
OffMacRequest to(std::string url) {
    OffMacRequest request;
    request.url = std::move(url);
    return request;
}

// The host comes back lowercased and without IPv6 brackets, and an unparsable URL gives the word
// server.
TEST(RequestHost, TheHostOrServer) {
    EXPECT_EQ(requestHost(to("https://NTFY.sh/topic")), "ntfy.sh");
    EXPECT_EQ(requestHost(to("http://[::1]:8080/t")), "::1");
    EXPECT_EQ(requestHost(to("not a url")), "server");
}

} // namespace
} // namespace quorvane

namespace quorvane {
namespace {

// A redirect passes the rule the first address passed: anything ntfy would accept as a server
// for ntfy and the heartbeat; for Pushover's form, https on the same host only.
TEST(RedirectAllowed, EachTargetPassesTheFirstAddressRule) {
    // An ntfy request to a loopback server, so its redirects are judged by the ntfy server rule.
    const OffMacRequest ntfy =
        *ntfyRequest(NtfyChannel{"http://127.0.0.1:8080", "t", true}, "t", "b", false);
    const OffMacRequest pushover = *pushoverRequest("u", "k", "t", "b", false);
    struct Row {
        const OffMacRequest& request;
        const char* target;
        bool allowed;
    };
    // An IPv4-mapped loopback address is refused just like a public address. Pushover targets must
    // be https on the same host in any case, with any path or query.
    const Row rows[] = {
        {ntfy, "http://192.168.1.5/t", true},
        {ntfy, "https://anywhere.example/t", true},
        {ntfy, "http://[::ffff:127.0.0.1]:8080/t", false},
        {ntfy, "http://8.8.8.8/t", false},
        {ntfy, "ftp://127.0.0.1/t", false},
        {pushover, "https://api.pushover.net/1/messages.json?x=1", true},
        {pushover, "https://API.Pushover.net/other", true},
        {pushover, "http://api.pushover.net/1/messages.json", false},
        {pushover, "https://elsewhere.example/1/messages.json", false},
        {pushover, "not a url", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(redirectAllowed(row.request, row.target), row.allowed) << row.target;
}

// The requests one alert makes, from the preferences and the secrets alone: ntfy first (a
// switched-off channel only for a test), Pushover only when switched on with both keys; and the
// last note keeps only what concerns the services configured now.
TEST(OffMacRequests, FollowThePreferencesAndSecretsAndTheNoteFollowsThem) {
    // The ntfy channel is switched off and its topic is empty in the preferences, because the
    // topic comes from the secrets.
    WatchPreferences prefs;
    prefs.ntfy = NtfyChannel{"https://ntfy.sh", "", false};
    prefs.pushoverOn = true;
    const OffMacSecrets secrets{"quorvane-mac-0123456789abcdef", "user", "token"};
    const auto hosts = [](const std::vector<OffMacRequest>& requests) {
        std::vector<std::string> names;
        for (const OffMacRequest& request : requests)
            names.push_back(requestHost(request));
        return names;
    };
    // The last argument also includes the switched-off ntfy channel, as for a test send; without
    // it only Pushover remains.
    EXPECT_EQ(hosts(offMacRequests(prefs, secrets, "t", "b", false, false)),
              std::vector<std::string>{"api.pushover.net"});
    EXPECT_EQ(hosts(offMacRequests(prefs, secrets, "t", "b", false, true)),
              (std::vector<std::string>{"ntfy.sh", "api.pushover.net"}));
    // offMacForwards needs something that will actually send, and Pushover needs both keys.
    // offMacConfigured accepts a partly set service, while default preferences configure nothing.
    EXPECT_TRUE(offMacForwards(prefs, secrets));
    EXPECT_FALSE(offMacForwards(prefs, {secrets.ntfyTopic, "user", ""}));
    EXPECT_TRUE(offMacConfigured(prefs, {secrets.ntfyTopic, "user", ""}));
    EXPECT_FALSE(offMacConfigured(WatchPreferences{}, secrets));

    // With no Pushover keys only ntfy is configured, so the note keeps just its ntfy.sh entry. A
    // note with nothing left, or no note at all, gives none.
    const auto configured =
        offMacRequests(prefs, {secrets.ntfyTopic, "", ""}, "t", "b", false, true);
    EXPECT_EQ(
        offMacLastNote("ntfy.sh: Sent; api.pushover.net: The server answered 500", configured),
        "ntfy.sh: Sent");
    EXPECT_EQ(offMacLastNote("api.pushover.net: Sent", configured), std::nullopt);
    EXPECT_EQ(offMacLastNote(std::nullopt, configured), std::nullopt);
}

} // namespace
} // namespace quorvane
