// The update feed's verdict. Input: the feed, then (after the part separator) the running
// version, then the signature file's text. Without a signature part the target signs the feed
// itself with its own key, so mutated feeds get past the signature to the JSON behind it.
#include "FuzzSupport.h"

#include "assistance/UpdateFeed.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace quorvane;

// Lets unique_ptr release an OpenSSL key through EVP_PKEY_free.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string base64(const unsigned char* bytes, std::size_t size) {
    // EVP_EncodeBlock writes 4 characters per 3 started input bytes and a closing NUL, hence the
    // extra byte. For example, 32 bytes need 4 × 11 + 1 = 45.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                        static_cast<int>(size));
    // The buffer is cut to the count EVP_EncodeBlock returns, which drops the NUL: 44 characters
    // for a 32-byte key and 88 for a 64-byte signature.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// Holds one Ed25519 key pair for the target, with the public half in base64 as updateOutcome takes
// it.
struct Signer {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::string publicKeyBase64;

    Signer() {
        // A fixed seed makes the same key on every run, so saved inputs replay with the same
        // signatures.
        const std::array<unsigned char, 32> seed{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        key.reset(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        std::array<unsigned char, 32> raw{};
        std::size_t length = raw.size();
        // The key must exist and give exactly its raw public bytes; otherwise the target stops
        // before it fuzzes anything.
        fuzz::check(key && EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) == 1,
                    "cannot make the signing key");
        publicKeyBase64 = base64(raw.data(), length);
    }

    std::string sign(std::string_view message) const {
        // A fresh context is made for each signature and freed when sign returns.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        std::array<unsigned char, 64> signature{};
        std::size_t length = signature.size();
        // Ed25519 is given no digest (nullptr) and signs the whole message in one EVP_DigestSign
        // call, giving a 64-byte signature.
        fuzz::check(context &&
                        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) ==
                            1 &&
                        EVP_DigestSign(context.get(), signature.data(), &length,
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size()) == 1,
                    "cannot sign the feed");
        return base64(signature.data(), length);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The signer is built once, on the first input, and the same key is reused for every later
    // input.
    static const Signer signer;
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 3);
    const std::string_view feed = input[0].value_or("");
    // Without a second part the running version is taken to be "1.0".
    const std::string_view current = input[1].value_or("1.0");
    // A third part is used as the signature just as it is, which tests rejection of bad
    // signatures. Without it the feed is signed here, so the JSON parsing behind the check is
    // reached.
    const std::string signature = input[2] ? std::string(*input[2]) : signer.sign(feed);

    const auto outcome = updateOutcome(feed, signature, current, signer.publicKeyBase64);
    // Each offered update must have a download address that safeWebURL accepts and a version
    // strictly newer than the running one.
    if (const auto* available = std::get_if<UpdateAvailable>(&outcome)) {
        fuzz::check(safeWebURL(available->latest.downloadURL).has_value(),
                    "a download offered from an unsafe address");
        fuzz::check(isNewerVersion(available->latest.version, current),
                    "an update offered that is not newer");
        // The reverse comparison must fail as well, which keeps isNewerVersion from calling two
        // versions each newer than the other.
        fuzz::check(!isNewerVersion(current, available->latest.version),
                    "two versions each newer than the other");
    }
    // The unsigned path of a build without a key never offers anything.
    fuzz::check(
        !std::holds_alternative<UpdateAvailable>(updateOutcome(feed, std::nullopt, current, "")),
        "an update offered without a key");
    return 0;
}
