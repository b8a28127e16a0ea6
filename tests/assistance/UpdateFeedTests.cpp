#include "assistance/UpdateFeed.h"

#include "support/SigningKey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane {

void PrintTo(const Latest& latest, std::ostream* out) {
    *out << "Latest{" << latest.version << ", " << latest.downloadURL << "}";
}
void PrintTo(const UpdateAvailable& outcome, std::ostream* out) {
    *out << "available(";
    PrintTo(outcome.latest, out);
    *out << ")";
}
void PrintTo(const UpdateFailed& outcome, std::ostream* out) {
    *out << "failed(" << outcome.reason << ")";
}
void PrintTo(const UpToDate&, std::ostream* out) {
    *out << "upToDate";
}
void PrintTo(const FeedRejected& verdict, std::ostream* out) {
    *out << "rejected(" << verdict.why << ")";
}
void PrintTo(const FeedVerified&, std::ostream* out) {
    *out << "verified";
}
void PrintTo(const FeedUnsignedButAllowed&, std::ostream* out) {
    *out << "unsignedButAllowed";
}

namespace {

const std::string couldNotReach =
    "Couldn't reach the update service. Check the internet connection and try again.";
const std::string notSigned = "The update information wasn't signed, so no download is offered.";
const std::string malformed = "The update information was malformed.";
const std::string noSignature = "The update information didn't verify (the update information "
                                "arrived without a signature), so no download is offered.";
const std::string mismatch = "The update information didn't verify (the update information "
                             "didn't match its signature), so no download is offered.";
const std::string keyUnreadable = "The update information didn't verify (this build's update "
                                  "key is unreadable), so no download is offered.";

using testing::base64;
using testing::SigningKey;

std::string feedFor(const std::string& version,
                    const std::string& downloadURL = "https://quorvane.example/download") {
    return R"({"version": ")" + version + R"(", "notes": "Faster checks.", "download_url": ")" +
           downloadURL + "\"}\n";
}

class UpdateOutcomeTest : public ::testing::Test {
protected:
    UpdateOutcome signedOutcome(const std::string& feed, const std::string& running = "1.0") {
        return updateOutcome(feed, key.signatureFile(feed), running, key.publicKeyBase64());
    }

    SigningKey key;
};

TEST_F(UpdateOutcomeTest, OffersANewerSignedVersionWithEverythingTheFeedSays) {
    const std::string feed = R"({"version": "1.10", "notes": "Faster checks.",
        "notes_url": "https://quorvane.example/notes", "download_url":
        "https://quorvane.example/download", "released": "2026-12-01"})";
    EXPECT_EQ(signedOutcome(feed, "1.9"),
              UpdateOutcome(
                  UpdateAvailable{Latest{"1.10", "Faster checks.", "https://quorvane.example/notes",
                                         "https://quorvane.example/download"}}));
    EXPECT_EQ(signedOutcome(feedFor("1.2"), "1.2.0"), UpdateOutcome(UpToDate{}));
    EXPECT_EQ(signedOutcome(R"({"version": "3", "notes": null,
        "download_url": "https://quorvane.example/d"})"),
              UpdateOutcome(UpdateAvailable{
                  Latest{"3", std::nullopt, std::nullopt, "https://quorvane.example/d"}}));
}

TEST_F(UpdateOutcomeTest, FailsWithoutAFeedOrWithOneTooLongEvenWhenSigned) {
    std::string longest = feedFor("2.0");
    longest.insert(longest.size() - 2, maxFeedBytes - longest.size(), ' ');
    ASSERT_EQ(longest.size(), 65536u);
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(signedOutcome(longest)));

    const std::string tooLong = longest + " ";
    const std::string nested(100'000, '[');
    for (const std::string& feed : {tooLong, nested, std::string()})
        EXPECT_EQ(signedOutcome(feed), UpdateOutcome(UpdateFailed{couldNotReach}));
    EXPECT_EQ(updateOutcome(std::nullopt, std::nullopt, "1.0", key.publicKeyBase64()),
              UpdateOutcome(UpdateFailed{couldNotReach}));
}

TEST_F(UpdateOutcomeTest, ReadsTheSignatureFileAsTrimmedStrictBase64) {
    const std::string feed = feedFor("2.0");
    const std::string signature = key.signatureFile(feed);
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {signature + "\n", ""},
        {" \t" + signature + "\r\n\r\n", ""},
        {"\u00a0" + signature + "\u2028", ""}, // Unicode white space too
        {std::nullopt, noSignature},
        {"", noSignature},
        {"\n", noSignature},
        {signature.substr(0, 40) + "\n" + signature.substr(40), noSignature},
        {signature.substr(0, 40) + " " + signature.substr(40), noSignature},
        {signature.substr(0, signature.size() - 2), noSignature}, // padding missing
        {signature + "=", noSignature},
        {"\xff" + signature, noSignature},
        {signature.substr(0, 40) + "\xc3\xa9" + signature.substr(42), noSignature},
        {"not base64 at all!", noSignature},
        {base64(key.sign(feed).substr(0, 63)), mismatch},
        {base64(SigningKey().sign(feed)), mismatch},
        {base64(std::string(64, '\0')), mismatch},
    };
    for (const auto& [file, failure] : cases) {
        const UpdateOutcome outcome = updateOutcome(feed, file, "1.0", key.publicKeyBase64());
        if (failure.empty())
            EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(outcome)) << *file;
        else
            EXPECT_EQ(outcome, UpdateOutcome(UpdateFailed{failure})) << file.value_or("(none)");
    }
}

TEST_F(UpdateOutcomeTest, ChecksTheExactBytesThatWereSigned) {
    const std::string feed = feedFor("2.0");
    std::string changed = feed;
    changed[changed.find("2.0")] = '9';
    std::string trimmed = feed;
    trimmed.pop_back();
    for (const std::string& other : {changed, trimmed})
        EXPECT_EQ(updateOutcome(other, key.signatureFile(feed), "1.0", key.publicKeyBase64()),
                  UpdateOutcome(UpdateFailed{mismatch}));
}

TEST_F(UpdateOutcomeTest, ABuildWithoutAKeyNeverOffersADownload) {
    const std::string feed = feedFor("9.0");
    EXPECT_EQ(verifyFeed(feed, key.sign(feed), ""), FeedVerdict(FeedUnsignedButAllowed{}));
    EXPECT_EQ(updateOutcome(feed, key.signatureFile(feed), "1.0", ""),
              UpdateOutcome(UpdateFailed{notSigned}));
    EXPECT_EQ(updateOutcome(feed, std::nullopt, "1.0", ""), UpdateOutcome(UpdateFailed{notSigned}));
}

TEST_F(UpdateOutcomeTest, AKeyThatIsNotA32ByteBase64KeyIsUnreadable) {
    const std::string feed = feedFor("9.0");
    const std::string good = key.publicKeyBase64();
    ASSERT_EQ(good.size(), 44u);
    EXPECT_EQ(verifyFeed(feed, key.sign(feed), good), FeedVerdict(FeedVerified{}));
    const std::string keys[] = {
        good.substr(0, 43),
        " " + good,
        good + "\n",
        good.substr(0, 20) + " " + good.substr(21),
        base64(std::string(31, 'k')),
        base64(std::string(33, 'k')),
        "not a key at all",
    };
    for (const std::string& bad : keys) {
        // The key is looked at first: a missing signature does not hide an unusable key.
        EXPECT_EQ(updateOutcome(feed, std::nullopt, "1.0", bad),
                  UpdateOutcome(UpdateFailed{keyUnreadable}))
            << bad;
        EXPECT_EQ(verifyFeed(feed, key.sign(feed), bad),
                  FeedVerdict(FeedRejected{"this build's update key is unreadable"}))
            << bad;
    }
}

TEST_F(UpdateOutcomeTest, ASignedFeedThatIsNotWhatWeExpectIsMalformed) {
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    const std::string feeds[] = {
        feedFor("2.0", "http://quorvane.example/download"),
        feedFor("2.0", "ftp://quorvane.example/download"),
        feedFor("2.0", "https://user:secret@quorvane.example/download"),
        feedFor("2.0", "https://quorvane.example@elsewhere.example/download"),
        feedFor("2.0", "/download"),
        feedFor("2.0", ""),
        R"({"version": 2.0, "download_url": "https://quorvane.example/d"})",
        R"({"version": "2.0", "download_url": 7})",
        R"({"version": "2.0", "notes": 1, "download_url": "https://quorvane.example/d"})",
        R"({"version": "2.0", "notes_url": [], "download_url": "https://quorvane.example/d"})",
        R"({"download_url": "https://quorvane.example/d"})",
        R"({"version": "2.0"})",
        R"({"version": "2.0", "download_url": "https://quorvane.example/d")",
        "{\"version\": \"2.\xff\", \"download_url\": \"https://quorvane.example/d\"}",
        R"(["2.0", "https://quorvane.example/d"])",
        R"({"version": "2.0", "download_url": "https://quorvane.example/d", "x": )" + deep + "}",
        "2.0",
    };
    for (const std::string& feed : feeds)
        EXPECT_EQ(signedOutcome(feed), UpdateOutcome(UpdateFailed{malformed})) << feed;
}

TEST_F(UpdateOutcomeTest, HostileButWellFormedFeedsGiveAnOrdinaryOutcome) {
    const std::string longPath = "https://quorvane.example/" + std::string(10'000, 'p');
    const std::string idn = "https://b\u00fccher.example/download";
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(signedOutcome(feedFor("2", longPath))));
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(signedOutcome(feedFor("2", idn))));
    EXPECT_EQ(signedOutcome(feedFor(std::string(10'000, '.'))), UpdateOutcome(UpToDate{}));
    EXPECT_TRUE(
        std::holds_alternative<UpdateAvailable>(signedOutcome(feedFor(std::string(10'000, '9')))));
}

TEST(IsNewerVersion, ComparesDottedNumbersOfAnyLength) {
    const std::string huge(10'000, '9');
    const struct {
        std::string a, b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"2.0-beta", "2.0", false},
        {"2.1-beta", "2.0", false}, // "1-beta" is not a number
        {"2.0-beta", "1.9", true},
        {"1..3", "1.3", false},
        {"1.3", "1..3", false},
        {".1", "0.9", true}, // empty pieces are dropped, not read as 0
        {"01.02", "1.2", false},
        {"1.x", "1", false},
        {"", "0.0", false},
        {"0.0.1", "", true},
        {"1", "1.-1", true},
        {"18446744073709551616", "18446744073709551615", true}, // past 64 bits
        {"18446744073709551615", "18446744073709551616", false},
        {"1.000000000000000000000000000002", "1.3", false},
        {huge, huge.substr(1), true},
        {huge, huge, false},
        {huge + ".1", huge, true},
        {std::string(10'000, '.'), "0", false},
        {"1" + std::string(10'000, '.') + "1", "1.0", true},
    };
    for (const auto& [a, b, newer] : cases)
        EXPECT_EQ(isNewerVersion(a, b), newer) << a.substr(0, 40) << " vs " << b.substr(0, 40);
}

TEST(SafeWebURL, AcceptsOnlyHttpsWithAHostAndNoUserInfo) {
    EXPECT_EQ(safeWebURL(std::nullopt), std::nullopt);
    EXPECT_EQ(safeWebURL("https://quorvane.example/download?v=2#top"),
              "https://quorvane.example/download?v=2#top");
    EXPECT_EQ(safeWebURL("HTTPS://quorvane.example"), "https://quorvane.example/");
    EXPECT_TRUE(safeWebURL("https://b\u00fccher.example/"));
    EXPECT_TRUE(safeWebURL("https://xn--bcher-kva.example/"));
    EXPECT_TRUE(safeWebURL("https://[2001:db8::1]:8443/d"));
    const std::string refused[] = {
        "",
        "http://quorvane.example/",
        "ftp://quorvane.example/",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "https://",
        "https:///quorvane.example/d",
        "https:/quorvane.example/d",
        "https:quorvane.example",
        "//quorvane.example/d",
        "quorvane.example/d",
        "https://user@quorvane.example/",
        "https://user:secret@quorvane.example/",
        "https://@quorvane.example/",
        "https://quorvane.example@elsewhere.example/",
        "https://quorvane.example\\@elsewhere.example/",
        "https://quorvane.example:99999/",
        "https://quor vane.example/",
        "https://quorvane.example/\n",
        std::string("https://quorvane.example/\0.evil", 31),
    };
    for (const std::string& url : refused)
        EXPECT_EQ(safeWebURL(url), std::nullopt) << url;
}

// The automatic check: after the terms, when switched on (absent is on), and once a day at most;
// what a check shows: everything after a manual one, only an update after an automatic one.
TEST(UpdateCheck, IsDueOnceADayAndSpeaksUpWhenAskedOrWhenThereIsNews) {
    const Date now = dateFromUnix(1'796'904'000);
    const auto prefsWith = [&](std::optional<bool> automatic, std::optional<double> lastAgo) {
        WatchPreferences prefs;
        prefs.autoCheckUpdates = automatic;
        if (lastAgo)
            prefs.lastUpdateCheck = addSeconds(now, -*lastAgo);
        return prefs;
    };
    EXPECT_TRUE(updateCheckDue(true, prefsWith(std::nullopt, std::nullopt), now));
    EXPECT_FALSE(updateCheckDue(false, prefsWith(std::nullopt, std::nullopt), now));
    EXPECT_FALSE(updateCheckDue(true, prefsWith(false, std::nullopt), now));
    EXPECT_FALSE(updateCheckDue(true, prefsWith(true, 23 * 3600.0), now));
    EXPECT_TRUE(updateCheckDue(true, prefsWith(true, 24 * 3600.0), now));

    const UpdateOutcome available = UpdateAvailable{};
    const UpdateOutcome failed = UpdateFailed{"x"};
    EXPECT_TRUE(showsUpdateOutcome(true, failed));
    EXPECT_TRUE(showsUpdateOutcome(false, available));
    EXPECT_FALSE(showsUpdateOutcome(false, failed));
    EXPECT_FALSE(showsUpdateOutcome(false, UpToDate{}));
}

} // namespace
} // namespace quorvane
