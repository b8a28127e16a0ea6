/*
 * Turns a downloaded update feed and its detached signature into an outcome for the user.
 * updateOutcome drives the path: it checks the feed's size, decodes the trimmed Base64 signature,
 * has verifyFeed check it with Ed25519 against the build's key, decodes the JSON into Latest,
 * requires an https download address, and compares versions with isNewerVersion. Verification
 * comes before parsing, so a feed that is unsigned or fails its signature is never read as JSON.
 * OpenSSL objects are owned by unique_ptr deleters, and OpenSSL's error queue is cleared after
 * each use. updateCheckDue and showsUpdateOutcome decide when a check runs and whether its outcome
 * is shown.
 */
#include "assistance/UpdateFeed.h"

#include "base/ParsedURL.h"
#include "history/JSONCoding.h"
#include "history/JSONFileStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>

namespace quorvane {

namespace {

// An Ed25519 public key is 32 raw bytes; a decoded key of any other length is refused before
// OpenSSL sees it.
constexpr std::size_t ed25519KeyBytes = 32;

// Whole sentences, returned as UpdateFailed reasons.
constexpr std::string_view couldNotReach =
    "Couldn't reach the update service. Check the internet connection and try again.";
constexpr std::string_view notSigned =
    "The update information wasn't signed, so no download is offered.";
constexpr std::string_view malformed = "The update information was malformed.";

// Fragments that updateFailed wraps into a sentence naming which step refused the feed.
constexpr std::string_view keyUnreadable = "this build's update key is unreadable";
constexpr std::string_view noSignature = "the update information arrived without a signature";
constexpr std::string_view signatureMismatch = "the update information didn't match its signature";

// Only the standard alphabet: '-' and '_' are refused, and '=' is allowed only as trailing
// padding.
bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Standard Base64 with padding and nothing else: no white space, no line breaks, no missing
// "=". OpenSSL's decoder alone would skip white space at either end and counts the padding as
// bytes, hence the checks around it.
std::optional<std::string> decodeBase64(std::string_view text) {
    // Padding is required, so the length is a multiple of four; the INT_MAX bound keeps the cast
    // to EVP_DecodeBlock's int length exact.
    if (text.size() % 4 != 0 || text.size() > INT_MAX)
        return std::nullopt;
    // Counts at most two trailing '='. A third '=' from the end is then tested as a character
    // below and fails, as does any '=' in the middle.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding),
                     isBase64Character))
        return std::nullopt;
    // Each group of four characters gives three bytes, padding included, which is what
    // EVP_DecodeBlock writes.
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    // EVP_DecodeBlock returns whole groups, padding bytes included. For example, "QUI=" returns 3
    // and keeps 3 - 1 = 2 bytes.
    if (decoded < 0 || static_cast<std::size_t>(decoded) < padding)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

// `text` without Unicode white space and line breaks at either end. Bytes that are not UTF-8
// stop the trimming as any other character would.
std::string_view trimmedWhiteSpace(std::string_view text) {
    if (text.size() > INT32_MAX) // no signature is anywhere near this long
        return text;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        // U8_NEXT moves `next` past one code point and sets `c` negative for ill-formed bytes,
        // which ends the trimming.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV never steps back past `start`, so the loops cannot cross: a text that is all
        // white space ends with start == end and gives an empty view.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// These free the key and the verify context on every return path of verifyFeed.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One dot-separated piece of a version as a decimal number: its sign and its digits without
// leading zeros, kept as text so that no length of digits can overflow. Anything else is 0.
struct VersionNumber {
    bool negative = false;
    std::string_view digits; // empty for 0

    // Examples: "007" gives digits "7"; "-0", "0", "" and "beta" all give the default zero, so -0
    // equals 0.
    static VersionNumber of(std::string_view piece) {
        VersionNumber number;
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
            number.negative = piece.front() == '-';
            piece.remove_prefix(1);
        }
        if (piece.empty() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        // find_first_not_of returns npos when every digit is 0; the min then removes them all, and
        // the empty check below returns zero.
        piece.remove_prefix(std::min(piece.find_first_not_of('0'), piece.size()));
        if (piece.empty())
            return {};
        number.digits = piece;
        return number;
    }

    // Negative, zero or positive as this number is below, equal to or above `other`.
    int compare(const VersionNumber& other) const {
        // Zero is never negative, so 0 against -3 gives 1 here.
        if (negative != other.negative)
            return negative ? -1 : 1;
        int magnitude = 0;
        // With leading zeros gone, more digits means a larger magnitude, and digit strings of
        // equal length compare as numbers: "10" beats "9" by length.
        if (digits.size() != other.digits.size())
            magnitude = digits.size() < other.digits.size() ? -1 : 1;
        else
            magnitude = digits.compare(other.digits);
        // For negative numbers, the larger magnitude is the smaller number.
        return negative ? -magnitude : magnitude;
    }
};

// The non-empty dot-separated pieces of a version, one at a time; 0 once they run out.
class VersionPieces {
public:
    explicit VersionPieces(std::string_view text) : rest_(text) {}

    // Done once only dots remain, so "1.2." and "1.2" run out together.
    bool done() const { return rest_.find_first_not_of('.') == std::string_view::npos; }

    VersionNumber next() {
        // Leading dots are skipped, so "1..2" gives the pieces 1 and 2.
        rest_.remove_prefix(std::min(rest_.find_first_not_of('.'), rest_.size()));
        const std::size_t dot = std::min(rest_.find('.'), rest_.size());
        const std::string_view piece = rest_.substr(0, dot);
        rest_.remove_prefix(dot);
        return VersionNumber::of(piece);
    }

private:
    std::string_view rest_;
};

std::string updateFailed(std::string_view why) {
    return "The update information didn't verify (" + std::string(why) +
           "), so no download is offered.";
}

} // namespace

// Reads into a fresh Latest and assigns only at the end, so when readKey throws, `latest` is left
// as it was.
void from_json(const nlohmann::json& json, Latest& latest) {
    using jsoncoding::readKey;
    jsoncoding::requireObject(json);
    Latest read;
    readKey(json, "version", read.version);
    readKey(json, "notes", read.notes);
    readKey(json, "notes_url", read.notesURL);
    readKey(json, "download_url", read.downloadURL);
    latest = std::move(read);
}

FeedVerdict verifyFeed(std::string_view feed, std::optional<std::string_view> signature,
                       std::string_view publicKeyBase64) {
    // A build without a key returns here, before the key or the signature is looked at.
    if (publicKeyBase64.empty())
        return FeedUnsignedButAllowed{};
    const auto keyBytes = decodeBase64(publicKeyBase64);
    // A key that is not Base64, or not 32 bytes (44 characters), is unreadable.
    if (!keyBytes || keyBytes->size() != ed25519KeyBytes)
        return FeedRejected{std::string(keyUnreadable)};
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(keyBytes->data()),
        keyBytes->size()));
    // The failed key creation leaves errors queued on this thread; they are cleared, as after
    // verification below.
    if (!key) {
        ERR_clear_error();
        return FeedRejected{std::string(keyUnreadable)};
    }
    // An empty decoded signature counts the same as none.
    if (!signature || signature->empty())
        return FeedRejected{std::string(noSignature)};
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, so there is no digest to name.
    const bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                         signature->size(), reinterpret_cast<const unsigned char*>(feed.data()),
                         feed.size()) == 1;
    // A failed check leaves OpenSSL's reasons queued on this thread; they are not ours to keep.
    ERR_clear_error();
    // The && chain short-circuits, so a failed context allocation or init is also reported as a
    // mismatch.
    if (!valid)
        return FeedRejected{std::string(signatureMismatch)};
    return FeedVerified{};
}

// The side that runs out first keeps giving 0. Trace "1.10" against "1.9": 1 equals 1, then 10
// beats 9 by length, so it is newer. "1.2" against "1.2.0" ends with 0 against 0, so it is not
// newer.
bool isNewerVersion(std::string_view a, std::string_view than) {
    VersionPieces left(a);
    VersionPieces right(than);
    while (!left.done() || !right.done()) {
        const int order = left.next().compare(right.next());
        if (order != 0)
            return order > 0;
    }
    // Equal versions are not newer, so updateOutcome reports them as UpToDate.
    return false;
}

// ParsedURL::parse already demands "//" and a non-empty authority; the host check here covers what
// curl gives back.
std::optional<std::string> safeWebURL(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    const auto url = ParsedURL::parse(*text);
    if (!url)
        return std::nullopt;
    const auto scheme = url->part(CURLUPART_SCHEME);
    const auto host = url->part(CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    // The scheme is compared without regard to case, so "HTTPS" passes.
    std::string lowered = *scheme;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered != "https")
        return std::nullopt;
    // "https://quorvane.example@elsewhere.example/" goes to elsewhere.example.
    if (url->part(CURLUPART_USER) || url->part(CURLUPART_PASSWORD))
        return std::nullopt;
    // Returns the URL as curl rebuilds it from its parts, not the input text as given.
    return url->part(CURLUPART_URL);
}

UpdateOutcome updateOutcome(std::optional<std::string_view> feed,
                            std::optional<std::string_view> signatureText,
                            std::string_view currentVersion, std::string_view publicKeyBase64) {
    // An absent, empty or oversized feed is reported as unreachable.
    if (!feed || feed->empty() || feed->size() > maxFeedBytes)
        return UpdateFailed{std::string(couldNotReach)};

    std::optional<std::string> signature;
    // Signature text that is not valid Base64 decodes to none, so verifyFeed reports it as
    // missing, like an absent file.
    if (signatureText)
        signature = decodeBase64(trimmedWhiteSpace(*signatureText));
    const FeedVerdict verdict =
        verifyFeed(*feed, signature ? std::optional<std::string_view>(*signature) : std::nullopt,
                   publicKeyBase64);
    // A build without a key offers no download, even though nothing was checked.
    if (std::holds_alternative<FeedUnsignedButAllowed>(verdict))
        return UpdateFailed{std::string(notSigned)};
    if (const auto* rejected = std::get_if<FeedRejected>(&verdict))
        return UpdateFailed{updateFailed(rejected->why)};

    const auto json = storefile::parse(*feed);
    if (!json)
        return UpdateFailed{std::string(malformed)};
    Latest latest;
    // get_to calls from_json above, which throws on a missing key or a wrong type.
    try {
        json->get_to(latest);
    } catch (const std::exception&) {
        return UpdateFailed{std::string(malformed)};
    }
    if (!safeWebURL(latest.downloadURL))
        return UpdateFailed{std::string(malformed)};
    // Only a strictly newer version is offered.
    if (isNewerVersion(latest.version, currentVersion))
        return UpdateAvailable{std::move(latest)};
    return UpToDate{};
}

bool updateCheckDue(bool termsAccepted, const WatchPreferences& prefs, Date now) {
    if (!termsAccepted || !prefs.updatesAutomatically())
        return false;
    // Due when no check is recorded, or when at least updateCheckInterval has passed: 86399
    // seconds after the last check it is not due, at 86400 it is.
    return !prefs.lastUpdateCheck ||
           !(secondsBetween(*prefs.lastUpdateCheck, now) < updateCheckInterval);
}

// A manual check shows every outcome; an automatic one shows only UpdateAvailable.
bool showsUpdateOutcome(bool manual, const UpdateOutcome& outcome) {
    return manual || std::holds_alternative<UpdateAvailable>(outcome);
}

} // namespace quorvane
