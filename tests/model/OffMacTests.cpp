/*
 * Tests sending alerts off the Mac, first through the free function sendOffMac against a loopback
 * HTTP server, then through an AppModel whose ntfy channel and Pushover endpoint point at that
 * server. The free-function tests build requests with ntfyRequest or pushoverRequest, send them
 * and wait on the event loop for the one callback that reports success and a note. They cover the
 * headers and body as built, status, timeout and connection failures, redirects and a vanished
 * context. The fixture tests cover what reaches the server for an overdue disk, which switches and
 * keys enable forwarding, where secrets are kept and how the note lands in the history.
 */
#include "ModelFixture.h"

#include "model/Notifier.h"
#include "model/OffMacSender.h"
#include "platform/SecretStore.h"

#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <filesystem>
#include <fstream>

namespace quorvane {
namespace {

using testing::CannedResponse;
using testing::checkTime;
using testing::LoopbackHTTPServer;
using testing::ModelFixture;
using testing::networkDisk;
using testing::readingOf;
using testing::RecordedRequest;
namespace fs = std::filesystem;

// One day in seconds, kept as a double so that -10 * day can be passed to addSeconds.
const double day = 86400;
// Used both as the stored ntfy-topic secret and as the path segment the requests are expected to
// carry.
const std::string topic = "quorvane-mac-0123456789abcdef";

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one send reports, waited for on the test's event loop.
struct SendResult {
    bool ok = false;
    std::string note;
};

// Each call gets its own network manager and context object, both destroyed on return, so a
// callback can only be reported while this call waits. The qWaitFor result is dropped because the
// optional already tells: nullopt means no answer within `timeoutMs`.
std::optional<SendResult> sendAndWait(const OffMacRequest& request, int timeoutMs = 5000) {
    QNetworkAccessManager network;
    QObject context;
    std::optional<SendResult> result;
    sendOffMac(network, request, &context, [&](bool ok, std::string note) {
        result = SendResult{ok, std::move(note)};
    });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs);
    return result;
}

TEST(SendOffMac, DeliversTheRequestAsBuiltAndReportsTheServersAnswer) {
    LoopbackHTTPServer server;
    ASSERT_TRUE(server.listening());
    // The emoji is there to show that the Title header drops it while the body keeps it byte for
    // byte, along with the newline, plus sign and ampersand.
    const auto request = ntfyRequest(NtfyChannel{server.url("/base"), topic, true},
                                     "Backups \U0001F4BE stopped", "Body \U0001F4BE\n+&", true);
    // ntfyRequest returns an optional, so a channel it cannot build from yields nothing to send.
    ASSERT_TRUE(request);

    const auto sent = sendAndWait(*request);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->ok);
    EXPECT_EQ(sent->note, "Sent");
    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest& got = server.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/base/" + topic);
    // The emoji is removed from the title, leaving the two spaces that surrounded it.
    EXPECT_EQ(got.header("Title"), "Backups  stopped");
    EXPECT_EQ(got.header("Priority"), "high");
    EXPECT_EQ(got.header("Tags"), "floppy_disk");
    EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.body, "Body \U0001F4BE\n+&");

    // Every later answer becomes a 500; the same request then reports failure, with the status in
    // the note.
    server.answerAll({.status = 500});
    const auto refused = sendAndWait(*request);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->note, "The server answered 500");
}

TEST(SendOffMac, ASilentServerCostsTheTimeOutAndNoMore) {
    LoopbackHTTPServer server;
    server.answerAll({.silent = true});
    OffMacRequest request = *ntfyRequest(NtfyChannel{server.url(), topic, true}, "t", "b", false);
    // The timeout is shortened so that the failure note arrives well inside sendAndWait's 5000 ms
    // wait.
    request.timeout = 0.3;
    const auto result = sendAndWait(request);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->note, "Couldn't reach the server: The request timed out.");
}

TEST(SendOffMac, NoServerListeningIsReportedAsUnreachable) {
    quint16 port = 0;
    {
        // The server is destroyed at the end of this block, so its port is known and nothing
        // listens on it any more.
        LoopbackHTTPServer closed;
        port = closed.port();
    }
    const auto result = sendAndWait(*ntfyRequest(
        NtfyChannel{"http://127.0.0.1:" + std::to_string(port), topic, true}, "t", "b", false));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->note.starts_with("Couldn't reach the server: ")) << result->note;
    // The note must carry a reason after the fixed prefix, not just the prefix.
    EXPECT_GT(result->note.size(), std::string("Couldn't reach the server: ").size());
}

// A redirect leads only where the request's own rule allows: an alert never reaches an address
// ntfy's server rule refuses, and Pushover's form never goes to another host.
TEST(SendOffMac, RedirectsFollowTheFirstAddressRule) {
    LoopbackHTTPServer server;
    ASSERT_TRUE(server.listening());
    const std::string port = std::to_string(server.port());
    // Installs a handler that answers 307 with `location` to any target starting with /moved and
    // gives the default answer to everything else.
    const auto redirectTo = [&](std::string location) {
        server.answer([location](const RecordedRequest& request) {
            if (request.target.starts_with("/moved"))
                return testing::CannedResponse{.status = 307, .headers = {{"Location", location}}};
            return testing::CannedResponse{};
        });
    };
    const OffMacRequest ntfy =
        *ntfyRequest(NtfyChannel{server.url("/moved"), topic, true}, "t", "b", false);
    const OffMacRequest pushover =
        *pushoverRequest("user", "token", "t", "b", false, server.url("/moved"));
    struct Row {
        const char* name;
        const OffMacRequest& request;
        std::string location;
        std::string note;
    };
    // The first redirect stays on the server the request was built for and succeeds. The second
    // points at the IPv4-mapped IPv6 form of the loopback address, and the third sends Pushover's
    // form to localhost instead of 127.0.0.1. Neither is followed, so each reports the 307 itself.
    const Row rows[] = {
        {"ntfy to an allowed address", ntfy, server.url("/kept"), "Sent"},
        {"ntfy off the allowed addresses", ntfy, "http://[::ffff:127.0.0.1]:" + port + "/stolen",
         "The server answered 307"},
        {"pushover to another host", pushover, "http://localhost:" + port + "/stolen",
         "The server answered 307"},
    };
    for (const Row& row : rows) {
        redirectTo(row.location);
        const auto result = sendAndWait(row.request);
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(result->note, row.note) << row.name;
    }
    // Proves that no redirect was followed behind the scenes to a /stolen target.
    for (const RecordedRequest& request : server.requests())
        EXPECT_FALSE(request.target.starts_with("/stolen")) << request.target;
}

TEST(SendOffMac, NothingIsReportedOnceTheContextIsGone) {
    LoopbackHTTPServer server;
    // The answer is delayed 200 ms, so the context is already destroyed when it comes; the 500 ms
    // wait leaves room for a callback that must never run.
    server.answerAll({.delayMs = 200});
    QNetworkAccessManager network;
    auto context = std::make_unique<QObject>();
    bool called = false;
    sendOffMac(network, *ntfyRequest(NtfyChannel{server.url(), topic, true}, "t", "b", false),
               context.get(), [&](bool, std::string) { called = true; });
    context.reset();
    QTest::qWait(500);
    EXPECT_FALSE(called);
}

// A model whose ntfy channel and Pushover endpoint point at a loopback server.
class OffMacFixture : public ModelFixture {
protected:
    LoopbackHTTPServer server;

    void SetUp() override { ASSERT_TRUE(server.listening()); }

    // Only the Pushover endpoint is set in the setup; the ntfy server comes from the preferences
    // built in alertingPrefs.
    AppModel::Setup offMacSetup() {
        AppModel::Setup s = setup();
        s.pushoverURL = server.url("/1/messages.json");
        return s;
    }
    // Writes the preferences and each secret into the state folder before the model exists, then
    // launches with offMacSetup rather than launch(), so that the Pushover endpoint is redirected,
    // and waits for the first check.
    void launchWith(WatchPreferences prefs, std::map<std::string, std::string> secrets) {
        writePrefs(prefs);
        SecretStore store(stateFolder());
        for (const auto& [name, value] : secrets)
            store.set(name, value);
        acceptTermsBeforeLaunch();
        model = std::make_unique<AppModel>(offMacSetup());
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        ASSERT_TRUE(waitForChecks(checks, 1));
    }
    bool waitForRequests(std::size_t count, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return server.requests().size() >= count; }, timeoutMs);
    }
    bool waitForNote(int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return model->history().offMacNote.has_value(); }, timeoutMs);
    }
    // The ntfy channel points at the loopback root and is switched on, but its topic is left
    // empty: the tests supply the topic through the ntfy-topic secret. An absent `includeNames`
    // leaves the names choice at its default.
    WatchPreferences alertingPrefs(std::optional<bool> includeNames = {}) {
        WatchPreferences prefs;
        prefs.alertsOn = true;
        prefs.profile = UsageProfile::desktop;
        prefs.ntfy = NtfyChannel{server.url(), "", true};
        prefs.offMacIncludeNames = includeNames;
        return prefs;
    }
};

// The network disk last completed ten days ago: a red overdue issue.
CheckReading overdueDisk() {
    // The single completion is ten days before checkTime and nothing has been attempted since.
    return readingOf({networkDisk({addSeconds(checkTime, -10 * day)}, {})});
}

TEST_F(OffMacFixture, ARedOverdueIssueReachesThePhoneWithoutNamesByDefault) {
    script->answer = [](Date) { return overdueDisk(); };
    launchWith(alertingPrefs(), {{"ntfy-topic", topic}});
    ASSERT_TRUE(waitForRequests(1));
    const RecordedRequest& got = server.requests()[0];
    EXPECT_EQ(got.target, "/" + topic);
    EXPECT_EQ(got.header("Title"), "Backups have stopped");
    EXPECT_EQ(got.header("Priority"), "high");
    EXPECT_EQ(got.header("Tags"), "floppy_disk");
    EXPECT_EQ(got.body, "Open Quorvane Ombrel on your Mac for the details.");
    // By default the disk's name, which the issue would show, is kept out of the body.
    EXPECT_EQ(got.body.find("Living-room"), std::string::npos);

    // The note is kept in the history, on disk too.
    ASSERT_TRUE(waitForNote());
    // The note joins the server's host and the outcome, and the send time is the fixture's clock.
    EXPECT_EQ(model->history().offMacNote, "127.0.0.1: Sent");
    EXPECT_EQ(model->history().offMacSentAt, now);
    EXPECT_EQ(savedHistory().offMacNote, "127.0.0.1: Sent");
    EXPECT_EQ(model->offMacLastNote(), "127.0.0.1: Sent");
}

TEST_F(OffMacFixture, WithNamesOnTheFullTextsAreSent) {
    script->answer = [](Date) { return overdueDisk(); };
    launchWith(alertingPrefs(true), {{"ntfy-topic", topic}});
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_FALSE(model->issues().empty());
    const Issue& issue = model->issues().front();
    ASSERT_EQ(issue.kind, IssueKind::overdue);
    const RecordedRequest& got = server.requests()[0];
    // With names on, the title is the issue's own title passed through headerSafe with a limit of
    // 200.
    EXPECT_EQ(got.header("Title"), headerSafe(issue.title, 200));
    EXPECT_NE(got.body.find(issue.detail.value_or("-")), std::string::npos) << got.body;
}

TEST_F(OffMacFixture, NtfyThenPushoverInOneSendWithANotePerRequest) {
    WatchPreferences prefs = alertingPrefs();
    prefs.pushoverOn = true;
    // Only the Pushover path is refused, with a 400, so the two requests end with different notes.
    server.answer([](const RecordedRequest& request) {
        return CannedResponse{.status = request.target == "/1/messages.json" ? 400 : 200};
    });
    script->answer = [](Date) { return overdueDisk(); };
    launchWith(
        prefs,
        {{"ntfy-topic", topic}, {"pushover-user", "user-key"}, {"pushover-token", "app-token"}});
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requests()[0].target, "/" + topic);
    EXPECT_EQ(server.requests()[1].target, "/1/messages.json");
    // Pushover gets a form body with percent-encoded spaces and priority=1, carrying the same
    // generic texts that ntfy got.
    EXPECT_EQ(server.requests()[1].body,
              "token=app-token&user=user-key&title=Backups%20have%20stopped&message=Open%"
              "20Quorvane%20Ombrel%20on%20your%20Mac%20for%20the%20details.&priority=1");
    ASSERT_TRUE(waitForNote());
    // Each request adds its own host-and-outcome note, joined with "; " in the order the requests
    // were sent.
    EXPECT_EQ(model->history().offMacNote, "127.0.0.1: Sent; 127.0.0.1: The server answered 400");
}

TEST_F(OffMacFixture, ForwardingFollowsTheSwitchesAndKeys) {
    WatchPreferences prefs = alertingPrefs();
    prefs.ntfy->on = false;
    launchWith(prefs, {{"ntfy-topic", topic}});
    // A topic alone does not forward while the channel is switched off, yet the channel still
    // counts as configured.
    EXPECT_FALSE(model->notifier().forward);
    EXPECT_TRUE(model->offMacConfigured()); // a switched-off channel still takes a test

    model->editPrefs([](WatchPreferences& p) { p.ntfy->on = true; });
    EXPECT_TRUE(model->notifier().forward);

    // An empty topic stops forwarding and leaves nothing configured, even with the channel
    // switched back on.
    model->setNtfyTopic("");
    EXPECT_FALSE(model->notifier().forward);
    EXPECT_FALSE(model->offMacConfigured());

    // Pushover needs both keys and its switch.
    model->setPushoverUserKey("  user-key\n");
    model->setPushoverAppToken("\tapp-token ");
    // Both keys are stored trimmed of surrounding whitespace.
    EXPECT_EQ(model->pushoverUserKey(), "user-key");
    EXPECT_EQ(model->pushoverAppToken(), "app-token");
    EXPECT_FALSE(model->notifier().forward);
    model->editPrefs([](WatchPreferences& p) { p.pushoverOn = true; });
    EXPECT_TRUE(model->notifier().forward);
    // A token of only spaces counts as no token, so forwarding stops again.
    model->setPushoverAppToken("   ");
    EXPECT_FALSE(model->notifier().forward);
}

TEST_F(OffMacFixture, AFirstTopicMakesASwitchedOffChannelThatStillTakesTheTest) {
    // No channel exists in empty preferences until the first topic is set.
    launchWith(WatchPreferences{}, {});
    EXPECT_FALSE(model->ntfyChannel());
    model->setNtfyTopic(topic);
    ASSERT_TRUE(model->prefs().ntfy);
    // The new channel has the default public server and is switched off; its topic stays out of
    // the preferences and is merged back in by ntfyChannel.
    EXPECT_EQ(*model->prefs().ntfy, (NtfyChannel{"https://ntfy.sh", "", false}));
    EXPECT_EQ(model->ntfyChannel(), (NtfyChannel{"https://ntfy.sh", topic, false}));
    EXPECT_FALSE(model->notifier().forward);
    // Built, not sent: the public server is never contacted from a test.
    const auto requests = model->offMacRequests("t", "b", false, true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://ntfy.sh/" + topic);
    EXPECT_TRUE(model->offMacRequests("t", "b", false, false).empty());

    // Before the test is sent, the server is moved to the loopback one so that nothing leaves the
    // machine.
    model->editPrefs([&](WatchPreferences& p) { p.ntfy->server = server.url(); });
    model->sendOffMacTest();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header("Title"), "Quorvane Ombrel test");
    EXPECT_EQ(server.requests()[0].header("Priority"), "default");
    EXPECT_EQ(server.requests()[0].body,
              "This is a test from Quorvane Ombrel on this Mac. Real alerts look like this.");
}

TEST_F(OffMacFixture, SecretsNeverReachThePreferencesFile) {
    WatchPreferences prefs = alertingPrefs();
    // A topic stored in the preferences, as an older version kept it, is moved into the secret
    // store at start-up and blanked in the preferences.
    prefs.ntfy->topic = "topic-from-an-older-version";
    launchWith(prefs, {});
    // Moved at start-up, and never written back.
    EXPECT_EQ(model->ntfyTopic(), "topic-from-an-older-version");
    EXPECT_EQ(model->prefs().ntfy->topic, "");
    model->setPushoverUserKey("pushover-user-secret");
    model->setPushoverAppToken("pushover-token-secret");
    model->setNtfyTopic(topic);
    model->editPrefs([](WatchPreferences& p) { p.pushoverOn = true; });
    const std::string text = fileText(stateFolder() / "preferences.json");
    for (const char* secret : {"topic-from-an-older-version", "pushover-user-secret",
                               "pushover-token-secret", topic.c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // The history file must not hold any of the secret values either; each one used here contains
    // "secret" except the topic.
    EXPECT_EQ(fileText(stateFolder() / "history.json").find("secret"), std::string::npos);
    EXPECT_EQ(SecretStore(stateFolder()).get("ntfy-topic"), topic);
}

TEST_F(OffMacFixture, ATopicAlreadyInTheStoreWinsOverOneInThePreferences) {
    WatchPreferences prefs = alertingPrefs();
    prefs.ntfy->topic = "stale-topic-in-preferences";
    // The stored topic wins and the stale one in the preferences is blanked on disk as well.
    launchWith(prefs, {{"ntfy-topic", topic}});
    EXPECT_EQ(model->ntfyTopic(), topic);
    EXPECT_EQ(savedPrefs().ntfy->topic, "");
}

TEST_F(OffMacFixture, TheLaterFinishingOfTwoSendsWritesTheNote) {
    launchWith(alertingPrefs(), {{"ntfy-topic", topic}});
    // The first send is answered 600 ms late with a 503 and the second at once, so they finish in
    // the reverse of the order they started.
    server.answer([](const RecordedRequest& request) {
        return request.body == "first" ? CannedResponse{.status = 503, .delayMs = 600}
                                       : CannedResponse{.status = 200};
    });
    model->sendOffMac("one", "first", false, false);
    model->sendOffMac("two", "second", false, false);
    ASSERT_TRUE(waitForNote());
    // The quicker second send writes Sent first; the slower first one then overwrites it with its
    // 503, so the note follows finishing order, not starting order.
    EXPECT_EQ(model->history().offMacNote, "127.0.0.1: Sent");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->history().offMacNote == "127.0.0.1: The server answered 503"; }, 5000));
}

TEST_F(OffMacFixture, TheLastNoteOnlyNamesServicesConfiguredNow) {
    launchWith(alertingPrefs(), {{"ntfy-topic", topic}});
    model->sendOffMacTest();
    ASSERT_TRUE(waitForNote());
    EXPECT_EQ(model->offMacLastNote(), "127.0.0.1: Sent");
    // With the ntfy channel removed, the last note names a service no longer configured, so it is
    // no longer reported.
    model->editPrefs([](WatchPreferences& p) { p.ntfy.reset(); });
    EXPECT_EQ(model->offMacLastNote(), std::nullopt);
}

TEST_F(OffMacFixture, AModelGoneBeforeTheAnswerRecordsNothing) {
    launchWith(alertingPrefs(), {{"ntfy-topic", topic}});
    // Every answer is delayed 300 ms, so the model is destroyed between the request arriving and
    // its answer; the 600 ms wait covers the answer, which must record nothing on disk.
    server.answerAll({.delayMs = 300});
    model->sendOffMacTest();
    ASSERT_TRUE(waitForRequests(1));
    model.reset();
    QTest::qWait(600);
    EXPECT_FALSE(savedHistory().offMacNote);
}

} // namespace
} // namespace quorvane
