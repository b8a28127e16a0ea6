/*
 * Tests an AppModel's update checks and AI explanations against a loopback HTTP server, with no
 * real network. AssistanceFixture serves a feed signed by a test key, plus its ".sig" file, and
 * can cut either answer short. ExplainFixture instead answers a "/v1/models" probe and a
 * chat-completions endpoint. start writes preferences, optionally accepts the terms, points the
 * setup at the server and builds the model. Tests then trigger checks and wait for updateChecking
 * or aiBusy to clear.
 */
#include "ModelFixture.h"

#include "support/LoopbackHTTPServer.h"
#include "support/SigningKey.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

using testing::CannedResponse;
using testing::LoopbackHTTPServer;
using testing::ModelFixture;
using testing::RecordedRequest;
using testing::SigningKey;

// The signature is fetched from this same path with ".sig" appended, as serve shows.
const std::string feedPath = "/quorvane-backup/updates/latest.json";
// Expected for failed transfers: truncated or oversized bodies, a 404, a 500 or a redirect.
const std::string couldNotReach =
    "Couldn't reach the update service. Check the internet connection and try again.";
// Expected whenever the signature check fails: an altered feed, another key's signature or a
// truncated signature file.
const std::string mismatch = "The update information didn't verify (the update information "
                             "didn't match its signature), so no download is offered.";

std::string feedFor(const std::string& version,
                    const std::string& downloadURL = "https://quorvane.example/download/1") {
    return R"({"version": ")" + version + R"(", "download_url": ")" + downloadURL + "\"}";
}

// A model whose update feed and language model server are a loopback server.
class AssistanceFixture : public ModelFixture {
protected:
    LoopbackHTTPServer server;
    // Declared before signature so members initialize in that order and the key exists when
    // signatureFile runs.
    SigningKey key;
    std::string feed = feedFor("99.0");
    // Computed once from the initial feed; any test that replaces feed must also replace
    // signature, or the check reports a mismatch.
    std::string signature = key.signatureFile(feed);

    void SetUp() override {
        ASSERT_TRUE(server.listening());
        // The lambda calls serve through this at request time, after construction, so
        // ExplainFixture's override is the one that answers.
        server.answer([this](const RecordedRequest& request) { return serve(request); });
    }
    // cutAfter ends the answer after that many body bytes; nullopt sends the whole body.
    std::optional<std::size_t> feedCut, signatureCut; // close the answer early

    virtual CannedResponse serve(const RecordedRequest& request) {
        if (request.target == feedPath)
            return {.status = 200, .body = feed, .cutAfter = feedCut};
        if (request.target == feedPath + ".sig")
            return {.status = 200, .body = signature + "\n", .cutAfter = signatureCut};
        return {.status = 404};
    }
    std::size_t requestsTo(const std::string& target) const {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [&](const RecordedRequest& r) { return r.target == target; });
    }
    // termsAccepted false means no automatic check at launch. The model is built last, after the
    // feed URL and public key are in the setup.
    void start(WatchPreferences prefs = {}, bool termsAccepted = true) {
        prefs.profile = UsageProfile::desktop;
        writePrefs(prefs);
        if (termsAccepted)
            acceptTermsBeforeLaunch();
        AppModel::Setup s = setup();
        s.updateFeedURL = server.url(feedPath);
        s.updatePublicKey = key.publicKeyBase64();
        model = std::make_unique<AppModel>(std::move(s));
    }
    bool waitUntilIdle() {
        // Returns false after 5000 ms; callers wrap it in ASSERT_TRUE so a stuck check stops the
        // test.
        return QTest::qWaitFor([&] { return !model->updateChecking(); }, 5000);
    }
};

TEST_F(AssistanceFixture, ASignedNewerFeedIsOfferedAndItsPageOpened) {
    start();
    // The start-up's automatic check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->update().has_value(); }, 5000));
    const auto* available = std::get_if<UpdateAvailable>(&*model->update());
    ASSERT_TRUE(available);
    EXPECT_EQ(available->latest.version, "99.0");
    EXPECT_EQ(model->prefs().lastUpdateCheck, now);
    EXPECT_EQ(savedPrefs().lastUpdateCheck, now);
    // Two requests: the feed, then its signature.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Quorvane-Backup");
    EXPECT_EQ(server.requests()[0].header("Accept-Language"), "*");
    EXPECT_EQ(server.requests()[0].header("Cookie"), std::nullopt);

    QSignalSpy opened(model.get(), &AppModel::urlOpenRequested);
    model->openUpdateDownload();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), "https://quorvane.example/download/1");
}

// Each case sets what the server answers, runs a manual check and compares the exact failure text.
TEST_F(AssistanceFixture, EveryBadFeedGivesItsFailure) {
    const std::string goodFeed = feedFor("99.0");
    const struct {
        const char* name;
        std::string feed;
        std::string signature;
        std::string outcome;
        std::optional<std::size_t> feedCut = std::nullopt;
        std::optional<std::size_t> signatureCut = std::nullopt;
    } cases[] = {
        {"one byte changed", feedFor("99.1"), key.signatureFile(goodFeed), mismatch},
        {"another key's signature", goodFeed, SigningKey().signatureFile(goodFeed), mismatch},
        {"truncated signature", goodFeed, key.signatureFile(goodFeed).substr(0, 40), mismatch},
        {"http download page", feedFor("99.0", "http://quorvane.example/download"),
         key.signatureFile(feedFor("99.0", "http://quorvane.example/download")),
         "The update information was malformed."},
        {"65,537 bytes", goodFeed + std::string(65537 - goodFeed.size(), ' '),
         key.signatureFile(goodFeed + std::string(65537 - goodFeed.size(), ' ')), couldNotReach},
        // A transfer cut short is no download, and no sign of tampering either.
        {"feed cut short", goodFeed, key.signatureFile(goodFeed), couldNotReach, 10},
        {"signature cut short", goodFeed, key.signatureFile(goodFeed), couldNotReach, std::nullopt,
         10},
    };
    start({}, false); // no automatic check: each case is a manual one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // serve reads these members on every request, so assigning them here changes the next
        // check's answers.
        feed = c.feed;
        signature = c.signature;
        feedCut = c.feedCut;
        signatureCut = c.signatureCut;
        model->checkForUpdate(true);
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(model->update());
        EXPECT_EQ(*model->update(), UpdateOutcome(UpdateFailed{c.outcome}));
    }
    // A server that has no feed: the signature is never asked for.
    server.answerAll({.status = 404});
    // Counted after switching to 404s, so only the final check's requests are compared; one more
    // means only the feed was asked for.
    const std::size_t before = server.requests().size();
    model->checkForUpdate(true);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(*model->update(), UpdateOutcome(UpdateFailed{couldNotReach}));
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(AssistanceFixture, ARedirectToPlainHttpIsNotFollowed) {
    WatchPreferences prefs;
    // No terms are accepted here, so no automatic check runs; the handler is installed before the
    // model exists.
    writePrefs(prefs);
    AppModel::Setup s = setup();
    s.updateFeedURL = server.url("/moved");
    s.updatePublicKey = key.publicKeyBase64();
    server.answer([this](const RecordedRequest& request) {
        if (request.target == "/moved")
            return CannedResponse{.status = 302, .headers = {{"Location", server.url(feedPath)}}};
        return serve(request);
    });
    model = std::make_unique<AppModel>(std::move(s));
    model->checkForUpdate(true);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(*model->update(), UpdateOutcome(UpdateFailed{couldNotReach}));
    EXPECT_EQ(requestsTo(feedPath), 0u);
}

TEST_F(AssistanceFixture, ChecksDoNotOverlapOrRepeatWithinADay) {
    WatchPreferences prefs;
    // 23 hours ago is under a day, so the launch must not check automatically.
    prefs.lastUpdateCheck = addSeconds(now, -23 * 3600);
    start(prefs);
    // Gives a wrongly started check 200 ms to reach the server.
    QTest::qWait(200);
    EXPECT_TRUE(server.requests().empty()) << "an automatic check 23 hours after the last";

    server.answer([this](const RecordedRequest& request) {
        CannedResponse response = serve(request);
        // The 300 ms delay keeps the first check running while the following calls arrive.
        response.delayMs = 300;
        return response;
    });
    model->checkForUpdate(true);
    EXPECT_TRUE(model->updateChecking());
    model->checkForUpdate(true);
    model->checkForUpdateIfDue();
    ASSERT_TRUE(waitUntilIdle());
    // The repeated manual call and the due-check call while busy add no feed request.
    EXPECT_EQ(requestsTo(feedPath), 1u);
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(*model->update()));
}

TEST_F(AssistanceFixture, AnAutomaticFailureStaysSilentButWaitsADay) {
    server.answerAll({.status = 500});
    WatchPreferences prefs;
    // 25 hours ago makes the launch check due; every answer here is a 500.
    prefs.lastUpdateCheck = addSeconds(now, -25 * 3600);
    start(prefs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->prefs().lastUpdateCheck == now; }, 5000));
    // An automatic failure sets no update outcome, yet the check time still advances and is saved.
    EXPECT_FALSE(model->update());
    EXPECT_EQ(savedPrefs().lastUpdateCheck, now);
}

TEST_F(AssistanceFixture, NothingIsCheckedBeforeTheTermsOrWithAutomaticChecksOff) {
    start({}, false);
    // Even an explicit due-check does nothing before the terms are accepted.
    model->checkForUpdateIfDue();
    WatchPreferences off;
    off.autoCheckUpdates = false;
    QTest::qWait(200);
    // The first model is destroyed before the second is built, so only the second model's
    // preferences apply.
    model.reset();
    start(off, true);
    QTest::qWait(200);
    EXPECT_TRUE(server.requests().empty());
}

// Explanations: a Mac of the given macOS version and, when `modelServer`, the local model.
class ExplainFixture : public AssistanceFixture {
protected:
    // The padding around the text checks that the shown explanation is trimmed.
    std::function<CannedResponse(const RecordedRequest&)> chat = [](const RecordedRequest&) {
        return CannedResponse{.status = 200,
                              .body = answer("  Check that the disk is connected. ")};
    };
    // False makes the models probe get a silent answer instead of a 200.
    bool modelsAnswer = true;

    static std::string answer(const std::string& content) {
        // Builds a chat-completions body with one choice whose message holds content.
        return nlohmann::json{
            {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
            .dump();
    }
    // Feed paths fall through to 404, which does not matter because startOn turns automatic update
    // checks off.
    CannedResponse serve(const RecordedRequest& request) override {
        if (request.target == "/v1/models")
            return modelsAnswer ? CannedResponse{.status = 200, .body = R"({"data": []})"}
                                : CannedResponse{.silent = true};
        if (request.target == "/v1/chat/completions")
            return chat(request);
        return {.status = 404};
    }
    // A model whose first check read `macOS` (none: not a Mac's version).
    void startOn(std::optional<std::string> macOS, bool modelServer) {
        // Replaces the scripted check reading; os is set only when a version is given, otherwise
        // the reading has none.
        script->answer = [macOS](Date) {
            CheckReading reading;
            if (macOS)
                reading.os = OSVersion{*macOS, "25A1"};
            return reading;
        };
        WatchPreferences prefs;
        prefs.autoCheckUpdates = false;
        if (modelServer) {
            // The bare server URL, with no path, is the model server's base address.
            prefs.localModelURL = server.url();
            prefs.localModelName = "small-model";
        }
        start(prefs);
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        // Waits for the first check, which the tests need before explaining.
        ASSERT_TRUE(waitForChecks(checks, 1));
    }
    static Issue issue() {
        Issue overdue;
        overdue.kind = IssueKind::overdue;
        overdue.destinationID = "NAS-1";
        overdue.level = HealthLevel::red;
        overdue.title = "No completed backup to Living-room NAS since 3 Dec";
        overdue.detail = "Last completed 3 Dec.";
        return overdue;
    }
    std::string explained() {
        model->explain(issue());
        // EXPECT rather than ASSERT, so a timeout still returns whatever text exists; an issue
        // with no text yields "".
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->aiBusy().empty(); }, 6000));
        return model->aiText().count(issue().id()) ? model->aiText().at(issue().id()) : "";
    }
};

TEST_F(ExplainFixture, WithoutAModelTheReasonIsShownAndNothingIsAsked) {
    const struct {
        std::optional<std::string> macOS;
        const char* text;
    } cases[] = {
        {std::nullopt, "AI explanations need macOS 26 or later."},
        {"15.4", "AI explanations need macOS 26 or later."},
        {"26.1", "This Mac can't run Apple Intelligence."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macOS.value_or("not a Mac"));
        model.reset();
        startOn(c.macOS, false);
        EXPECT_EQ(explained(), c.text);
    }
    // None of these cases contacts the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ExplainFixture, ALocalModelWorksWhateverTheSystemVersion) {
    startOn(std::nullopt, true);
    EXPECT_EQ(explained(), "Check that the disk is connected.");
}

TEST_F(ExplainFixture, OnlyALocalAddressIsKept) {
    startOn("26.0", false);
    // A non-loopback LAN address is not stored.
    EXPECT_TRUE(model->setLocalModel("http://192.168.1.5:8080", "m"));
    EXPECT_FALSE(model->prefs().localModelURL);
    // Surrounding spaces in both the URL and the name are trimmed before saving.
    EXPECT_FALSE(model->setLocalModel(" " + server.url() + " ", " small-model "));
    EXPECT_EQ(savedPrefs().localModelURL, server.url());
    EXPECT_EQ(savedPrefs().localModelName, "small-model");
    EXPECT_EQ(explained(), "Check that the disk is connected.");
    // Empty strings clear both saved fields.
    EXPECT_FALSE(model->setLocalModel("", ""));
    EXPECT_FALSE(savedPrefs().localModelURL);
    EXPECT_FALSE(savedPrefs().localModelName);
}

TEST_F(ExplainFixture, TheLocalModelExplainsWithTheFixedInstructions) {
    startOn("26.0", true);
    EXPECT_EQ(explained(), "Check that the disk is connected.");
    ASSERT_EQ(requestsTo("/v1/chat/completions"), 1u);
    const RecordedRequest& chatRequest = server.requests().back();
    const auto body = nlohmann::json::parse(chatRequest.body);
    EXPECT_EQ(body["model"], "small-model");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The system message must equal explainInstructions exactly, and the user message the prompt
    // built for the same issue with no extra context.
    EXPECT_EQ(body["messages"][0]["content"], std::string(explainInstructions));
    EXPECT_EQ(body["messages"][1]["content"], explainPrompt(issue(), std::nullopt));
    // No temperature is sent.
    EXPECT_FALSE(body.contains("temperature"));
}

TEST_F(ExplainFixture, ABadAnswerGivesTheFailureText) {
    const std::string failed =
        "The AI explanation didn't work this time. The details above still apply.";
    const struct {
        const char* name;
        CannedResponse response;
    } cases[] = {
        {"forbidden", {.status = 200, .body = answer("Don't worry, your files are SAFE.")}},
        {"garbage", {.status = 200, .body = "\x01{not json"}},
        {"no choices", {.status = 200, .body = R"({"choices": []})"}},
        {"server error", {.status = 500, .body = answer("fine")}},
        {"cut short", {.status = 200, .body = answer("Check the disk."), .cutAfter = 20}},
        // The prompt never leaves this machine, not even by a redirect.
        {"redirected off this machine",
         {.status = 307,
          .headers = {{"Location", "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) +
                                       "/elsewhere"}}}},
    };
    startOn("26.0", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing c by reference works because explained() finishes before the loop moves on.
        chat = [&](const RecordedRequest&) { return c.response; };
        EXPECT_EQ(explained(), failed);
    }
    EXPECT_EQ(requestsTo("/elsewhere"), 0u);
}

TEST_F(ExplainFixture, AServerThatDoesNotAnswerIsNamed) {
    modelsAnswer = false;
    startOn("26.0", true);
    // The message names the server's host and port. The models probe comes first, and the chat is
    // never sent when it goes unanswered.
    EXPECT_EQ(explained(),
              "The language model server at 127.0.0.1:" + std::to_string(server.port()) +
                  " didn't answer. Check that it's running, then try again.");
    EXPECT_EQ(requestsTo("/v1/chat/completions"), 0u);
}

TEST_F(ExplainFixture, OneRequestPerIssueAtATime) {
    chat = [](const RecordedRequest&) {
        // The 400 ms delay keeps the first request pending while the second explain call arrives.
        return CannedResponse{.status = 200, .body = answer("Check the NAS."), .delayMs = 400};
    };
    startOn("26.0", true);
    model->explain(issue());
    model->explain(issue());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->aiBusy().empty(); }, 5000));
    // The duplicate call for the same issue sends no second request.
    EXPECT_EQ(requestsTo("/v1/chat/completions"), 1u);
    EXPECT_EQ(model->aiText().at(issue().id()), "Check the NAS.");
}

} // namespace
} // namespace quorvane
