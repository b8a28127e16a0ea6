/*
 * Exercises the heartbeat ping that an AppModel sends after its checks to a URL held in the secret
 * store. Each test writes preferences and the URL into the state folder, launches and waits for
 * the first check, then inspects what the loopback server recorded. The tests cover the plain and
 * failing ping, the default of off, not waiting on a silent server, and URL validation.
 */
#include "ModelFixture.h"

#include "platform/SecretStore.h"

#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvane {
namespace {

using testing::CannedResponse;
using testing::LoopbackHTTPServer;
using testing::ModelFixture;
using testing::networkDisk;
using testing::readingOf;

class HeartbeatFixture : public ModelFixture {
protected:
    LoopbackHTTPServer server;

    // An absent `on` is written as absent, which OffByDefault relies on; an absent `alertsOn`
    // becomes false. The URL goes into the store before launch so that the first check already
    // pings.
    void startWith(std::optional<bool> on, std::optional<bool> alertsOn = false) {
        WatchPreferences prefs;
        prefs.profile = UsageProfile::desktop;
        prefs.heartbeatOn = on;
        prefs.alertsOn = alertsOn.value_or(false);
        writePrefs(prefs);
        SecretStore(stateFolder()).set("heartbeat-url", server.url("/ping/abc"));
        launchAndCheck();
    }
    // Polls for up to 5000 ms; true once at least `count` requests have been recorded.
    bool waitForRequests(std::size_t count) {
        return QTest::qWaitFor([&] { return server.requests().size() >= count; }, 5000);
    }
};

TEST_F(HeartbeatFixture, EveryCheckPingsAndARedOneFails) {
    script->answer = [](Date) { return readingOf({networkDisk({testing::checkTime}, {})}); };
    startWith(true);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/ping/abc");
    EXPECT_TRUE(server.requests()[0].body.empty());
    // The note is only written when the answer arrives, after the request was seen, so it needs
    // its own wait; it starts with the server's host.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->history().heartbeatNote.has_value(); }, 5000));
    EXPECT_EQ(model->history().heartbeatNote, "127.0.0.1: Sent");
    EXPECT_EQ(savedHistory().heartbeatSentAt, now);

    // Ten days without a backup: red.
    now = addSeconds(now, 10 * 86400);
    // Ten days past the only completed backup makes this check red, and its ping goes to the same
    // URL with /fail appended.
    check();
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requests()[1].target, "/ping/abc/fail");
}

TEST_F(HeartbeatFixture, OffByDefault) {
    startWith(std::nullopt);
    check();
    QTest::qWait(200);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HeartbeatFixture, ASilentServerHoldsNothingUp) {
    server.answerAll({.silent = true});
    startWith(true);
    ASSERT_TRUE(waitForRequests(1));
    check(); // the next check is not held up by the unanswered ping
    ASSERT_TRUE(waitForRequests(2));
    model.reset(); // and a model gone before the answer records nothing
    QTest::qWait(100);
    EXPECT_FALSE(savedHistory().heartbeatNote);
}

TEST_F(HeartbeatFixture, ABadURLIsRefusedAndNeverKept) {
    startWith(true);
    for (const char* url : {"https://hc-ping.com/abc#x", "https://me:pw@hc-ping.com/abc",
                            "ftp://hc-ping.com/abc", "http://hc-ping.com/abc"}) {
        // Each of these is refused: the true result goes with the stored URL staying the loopback
        // one set in startWith.
        EXPECT_TRUE(model->setHeartbeatURL(url)) << url;
        EXPECT_EQ(model->heartbeatURL(), server.url("/ping/abc"));
    }
    // Surrounding whitespace is trimmed and the URL is kept, with a false result. The URL lives in
    // the secret store, so the preferences file must not contain it.
    EXPECT_FALSE(model->setHeartbeatURL("  https://hc-ping.com/abc-secret-id \n"));
    EXPECT_EQ(model->heartbeatURL(), "https://hc-ping.com/abc-secret-id");
    std::ifstream prefs(stateFolder() / "preferences.json");
    const std::string text{std::istreambuf_iterator<char>(prefs), {}};
    EXPECT_EQ(text.find("abc-secret-id"), std::string::npos);
}

} // namespace
} // namespace quorvane
