/*
 * Makes a fresh Ed25519 key pair for each SigningKey through OpenSSL, and gives its public half
 * and its signatures as Base64 text, the form update feeds and their .sig files use. OpenSSL
 * failures are reported as gtest expectation failures rather than exceptions. A failing call
 * therefore marks the test failed but still returns whatever its buffer holds.
 */
#pragma once

// An Ed25519 key pair made for one test run: the public half as a build would carry it, the
// private half to sign update feeds with.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace quorvane::testing {

// EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a NUL. For 32 bytes the
// buffer is 4*11+1 = 45, and the returned length of 44 drops the NUL.
inline std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

class SigningKey {
public:
    // EVP_PKEY_free releases the key along with the object, and the unique_ptr makes SigningKey
    // move-only.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    std::string publicKeyBase64() const {
        // Ed25519 public keys are 32 raw bytes; length is set to what OpenSSL actually wrote.
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(
                      key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length),
                  1);
        raw.resize(length);
        return base64(raw);
    }

    std::string sign(const std::string& message) const {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              EVP_MD_CTX_free);
        // Ed25519 signatures are 64 bytes. Ed25519 signs the whole message in one call with no
        // separate digest, hence the null digest arguments to the init.
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
        EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                                 &length, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()),
                  1);
        signature.resize(length);
        return signature;
    }

    // The ".sig" file for `feed`: its signature in Base64.
    std::string signatureFile(const std::string& feed) const { return base64(sign(feed)); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

} // namespace quorvane::testing
