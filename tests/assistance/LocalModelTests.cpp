#include "assistance/Explain.h"
#include "assistance/LocalModel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace quorvane {
namespace {

TEST(LocalModelURL, OnlyThisMachineIsAccepted) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"  http://localhost:11434/  ", true},
        {"https://127.0.0.1", true},
        {"http://127.1.2.3:1234/v1", true},
        {"http://[::1]:8080", true},
        {"http://127.1", false}, // curl would read it as 127.0.0.1; not written out
        {"http://192.168.1.5:8080", false},
        {"http://10.0.0.1", false},
        {"https://api.example.com", false},
        {"http://user:pw@127.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!localModelURLProblem(c.url).has_value(), c.allowed) << c.url;
    EXPECT_EQ(localModelURLProblem("http://192.168.1.5"),
              "Only a server on this Mac can be used (localhost, 127.0.0.1 or ::1), so nothing "
              "leaves it.");
}

TEST(LocalModelURL, EndpointsFollowTheBasePath) {
    EXPECT_EQ(localModelEndpoint("http://127.0.0.1:8080", "/v1/models"),
              "http://127.0.0.1:8080/v1/models");
    EXPECT_EQ(localModelEndpoint("http://127.0.0.1:8080/v1/", "/v1/chat/completions"),
              "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(localModelEndpoint("http://localhost/llm?x=1#f", "/v1/models"),
              "http://localhost/llm/v1/models");
    EXPECT_EQ(localModelEndpoint("https://example.com", "/v1/models"), std::nullopt);
}

TEST(ChatRequest, InstructionsAsSystemPromptAsUserAndNothingElse) {
    const auto body = nlohmann::json::parse(chatRequestBody("  m1 ", "Problem: \xFF"));
    EXPECT_EQ(body["model"], "m1");
    EXPECT_EQ(body["messages"][0],
              nlohmann::json({{"role", "system"}, {"content", std::string(explainInstructions)}}));
    EXPECT_EQ(body["messages"][1],
              nlohmann::json({{"role", "user"}, {"content", "Problem: \uFFFD"}}));
    EXPECT_EQ(body.size(), 2u);
    EXPECT_FALSE(nlohmann::json::parse(chatRequestBody(std::nullopt, "p")).contains("model"));
}

TEST(ChatAnswer, OnlyAnAcceptableFirstChoiceIsAnExplanation) {
    const auto answer = [](const nlohmann::json& content) {
        return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
    };
    const struct {
        std::string answer;
        std::optional<std::string> explanation;
    } cases[] = {
        {answer("\n Check that the disk is connected.\n"), "Check that the disk is connected."},
        {answer("Open Terminal and run tmutil."), std::nullopt},
        {answer("Your data is Protected."), std::nullopt},
        {answer("   "), std::nullopt},
        {answer(42), std::nullopt},
        {R"({"choices": []})", std::nullopt},
        {R"({"choices": [{"text": "legacy"}]})", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
        {answer(std::string(300 * 1024, 'a')), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(explanationFromChatAnswer(c.answer), c.explanation) << c.answer.substr(0, 80);
}

TEST(MacOSMajorVersion, OnlyFromAMacOSVersion) {
    EXPECT_EQ(macOSMajorVersion(OSVersion{"26.1", "25B1"}), 26);
    EXPECT_EQ(macOSMajorVersion(OSVersion{"15.4.1", "24E1"}), 15);
    EXPECT_EQ(macOSMajorVersion(OSVersion{"Linux 6.1.0", "x"}), std::nullopt);
    EXPECT_EQ(macOSMajorVersion(OSVersion{"99999999999", "x"}), std::nullopt);
    EXPECT_EQ(macOSMajorVersion(std::nullopt), std::nullopt);
}

} // namespace
} // namespace quorvane
