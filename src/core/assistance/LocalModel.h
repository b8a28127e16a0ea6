#pragma once

#include "assistance/Explain.h"
#include "base/Machine.h"
#include "health/Changes.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A language model server on this machine (llama.cpp's server, Ollama, LM Studio: all speak the
// OpenAI-compatible chat API) stands in for the Mac's on-device model. Nothing may leave the
// machine, so only loopback addresses are accepted.

// How long the availability question and the explanation itself may take, in seconds.
inline constexpr double localModelProbeTimeout = 2;
inline constexpr double localModelAnswerTimeout = 60;
// The most of a server's answer that is read.
inline constexpr std::size_t maxLocalModelAnswerBytes = 16 * 1024;

// Why `url` can't be the local model's address, in the settings window's words; none when it is
// fine: http or https to "localhost", 127.0.0.0/8 or ::1, with no user name or password.
std::optional<std::string> localModelURLProblem(std::string_view url,
                                                Machine::Kind kind = Machine::Kind::mac);

// The server's address for `path` ("/v1/models"), after the base URL's own path; none when the
// base URL is not allowed.
std::optional<std::string> localModelEndpoint(std::string_view baseURL, std::string_view path);

// What the user reads when the server at `baseURL` did not answer: it names the server's host
// (and port, when the address gives one), not the Mac's own model.
std::string localModelUnansweredText(std::string_view baseURL,
                                     Machine::Kind kind = Machine::Kind::mac);

// Whether an explanation can be had when no local model server is set: this platform has no
// on-device model, so a Mac older than macOS 26 (or a reading that is not a Mac's) needs
// macOS 26, and a newer one is not eligible. `os` is the last check's reading.
// A Linux computer (`kind`) has no model of its own: a local server is the only way.
AIAvailability availabilityWithoutServer(const std::optional<OSVersion>& os,
                                         Machine::Kind kind = Machine::Kind::mac);

// The text shown instead of an explanation: with a server set that did not answer (`preparing`),
// the server is named; otherwise `aiFallbackText`.
std::string explanationFallbackText(AIAvailability availability,
                                    const std::optional<std::string>& localModelURL);

// The chat request's JSON body: the fixed instructions as the system message, `prompt` as the
// user's, and the model name when one is set. No sampling options.
std::string chatRequestBody(const std::optional<std::string>& model, std::string_view prompt);

// The explanation in a chat answer: the first choice's message text, trimmed, when it is
// acceptable; none for anything else.
std::optional<std::string> explanationFromChatAnswer(std::string_view answer);

// The major macOS version of the watched Mac, from its SystemVersion.plist reading; none when
// the reading is not a macOS version (not a Mac, or no reading).
std::optional<int> macOSMajorVersion(const std::optional<OSVersion>& os);

} // namespace quorvane
