// The Phone tab: the ntfy topic as a draft, the services' secrets, the test buttons and the
// heartbeat. Every send goes to a server of the test's own on 127.0.0.1.
#include "SettingsFixture.h"

#include "ui/NtfyTopicEditor.h"
#include "ui/SettingsPhone.h"
#include "ui/SettingsView.h"

#include "alerting/OffMacRequest.h"
#include "support/LoopbackHTTPServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorvane::testing {
namespace {

class SettingsPhoneTest : public SettingsWindowTest {
protected:
    LoopbackHTTPServer server;

    void SetUp() override { server.answerAll(CannedResponse{200}); }

    SettingsWindow& openOnPhone() {
        if (!window)
            open();
        SettingsWindow& shown = *window;
        shown.show();
        shown.showTab(SettingsTab::phone);
        QApplication::setActiveWindow(&shown);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shown));
        return shown;
    }
    // Types `text` into the field as the user would, then presses Return.
    void typeAndReturn(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
    std::string preferencesText() {
        QFile file(QString::fromStdString((stateFolder() / preferencesFileName).string()));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }
    // Waits for the fresh installation's topic, made in the background.
    void waitForTopic() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->ntfyTopic().empty(); }, 5000));
        waitForQuiet();
    }
};

TEST_F(SettingsPhoneTest, FreshInstallGetsALongRandomTopicKeptOutOfThePreferences) {
    launchWith(readingOf({healthyDisk()}));
    // Until the topic is made (in the background), nothing can be tested or switched on.
    window = std::make_unique<SettingsWindow>(*model, [this] { return now; });
    EXPECT_FALSE(
        window->findChild<OffMacTestRow*>("ntfyTest")->findChild<QPushButton*>()->isEnabled());
    EXPECT_FALSE(window->findChild<QCheckBox*>("sendToNtfy")->isEnabled());
    openOnPhone();
    // Three sections follow (ntfy, Pushover, the heartbeat), so the sentence names no number.
    EXPECT_TRUE(labelTexts(*window).contains(
        "The same alerts, also sent to your phone, or to someone who helps you, so you hear when "
        "backups stop. Pick one of the services below. Off until you fill one in."));
    waitForTopic();
    const std::string topic = model->ntfyTopic();
    EXPECT_GE(topic.size(), 20u);
    EXPECT_EQ(ntfyTopicProblem(topic), std::nullopt);
    EXPECT_FALSE(ntfyTopicIsGuessable(topic));
    EXPECT_EQ(control<QLineEdit>("ntfyTopic")->text().toStdString(), topic);
    // The channel exists, switched off until the user has subscribed.
    auto* send = control<QCheckBox>("sendToNtfy");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(send->isChecked());
    EXPECT_EQ(preferencesText().find(topic), std::string::npos);
    control<QPushButton>("copyTopic")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), topic);
    send->click();
    EXPECT_EQ(savedPrefs().ntfy->on, true);
}

TEST_F(SettingsPhoneTest, TypingNeverChecksAndReturnStoresOnlyAnAllowedTopic) {
    launchWith(readingOf({healthyDisk()}));
    openOnPhone();
    waitForTopic();
    struct Row {
        QString typed;
        std::string stored; // what the model keeps after Return
        bool problem;
        bool guessable;
    };
    const std::vector<Row> rows{
        {"my topic", "", true, false},
        {QString(1000, 'a'), "", true, false},
        {"ab", "ab", false, true},
        {"  family-alerts-7f3a9c2e1b5d  ", "family-alerts-7f3a9c2e1b5d", false, false},
    };
    auto* field = control<QLineEdit>("ntfyTopic");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.left(20).toStdString());
        const std::size_t checks = script->calls();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, row.typed);
        settle();
        EXPECT_EQ(script->calls(), checks) << "a keystroke started a check";
        EXPECT_EQ(control<QLabel>("topicProblem")->isVisible(), row.problem);
        EXPECT_EQ(control<QLabel>("topicGuessable")->isVisible(), row.guessable);
        EXPECT_EQ(control<QPushButton>("copyTopic")->isEnabled(), !row.problem);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_EQ(model->ntfyTopic(), row.stored);
        // The draft stays as typed, problem and all, so the user can mend it.
        EXPECT_EQ(field->text(), row.typed);
        waitForQuiet();
    }
    // A draft with a problem lasts only while the tab is shown: it comes back as the stored topic.
    typeAndReturn(field, "bad topic");
    EXPECT_EQ(model->ntfyTopic(), "");
    window->showTab(SettingsTab::general);
    window->showTab(SettingsTab::phone);
    settle();
    EXPECT_NE(field->text(), "bad topic");
    waitForTopic();
    // Leaving the field commits too.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "kitchen-alerts-4be1c07d93aa");
    control<QLineEdit>("ntfyServer")->setFocus();
    settle();
    EXPECT_EQ(model->ntfyTopic(), "kitchen-alerts-4be1c07d93aa");
}

TEST_F(SettingsPhoneTest, MakeANewTopicReplacesAGuessableOneAtOnce) {
    launchWith(readingOf({healthyDisk()}));
    openOnPhone();
    waitForTopic();
    typeAndReturn(control<QLineEdit>("ntfyTopic"), "ab");
    EXPECT_TRUE(control<QLabel>("topicGuessable")->isVisible());
    control<QPushButton>("makeNewTopic")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->ntfyTopic() != "ab"; }, 5000));
    settle();
    EXPECT_GE(model->ntfyTopic().size(), 20u);
    EXPECT_EQ(control<QLineEdit>("ntfyTopic")->text().toStdString(), model->ntfyTopic());
    EXPECT_FALSE(control<QLabel>("topicGuessable")->isVisible());
}

TEST_F(SettingsPhoneTest, ServerThatCantBeUsedIsRefusedAndTheTestGoesToTheServerKept) {
    launchWith(readingOf({healthyDisk()}));
    openOnPhone();
    waitForTopic();
    auto* field = control<QLineEdit>("ntfyServer");
    typeAndReturn(field, "ftp://alerts.example");
    EXPECT_TRUE(control<QLabel>("serverProblem")->isVisible());
    EXPECT_EQ(savedPrefs().ntfy->server, defaultNtfyServer);

    typeAndReturn(field, QString::fromStdString(server.url()));
    EXPECT_FALSE(control<QLabel>("serverProblem")->isVisible());
    EXPECT_EQ(savedPrefs().ntfy->server, server.url());
    EXPECT_TRUE(control<QLabel>("subscribeStep")->text().contains("(127.0.0.1)"));

    auto* test = control<OffMacTestRow>("ntfyTest")->findChild<QPushButton*>();
    ASSERT_TRUE(test->isEnabled());
    test->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.served() == 1; }, 5000));
    EXPECT_EQ(server.requests().at(0).target, "/" + model->ntfyTopic());
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->history().offMacSentAt.has_value(); }));
    settle();
    auto* line = control<OffMacTestRow>("ntfyTest")->findChild<QLabel*>();
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().startsWith("Last sent ")) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains("127.0.0.1")) << line->text().toStdString();
}

TEST_F(SettingsPhoneTest, SecretsAreMaskedTrimmedAndNeverInThePreferences) {
    launchWith(readingOf({healthyDisk()}));
    openOnPhone();
    waitForTopic();
    EXPECT_FALSE(control<QWidget>("pushoverKeys")->isVisible());
    control<QCheckBox>("pushoverOn")->click();
    settle();
    auto* key = control<QLineEdit>("pushoverUserKey");
    auto* token = control<QLineEdit>("pushoverAppToken");
    auto* heartbeat = control<QLineEdit>("heartbeatURL");
    ASSERT_TRUE(key->isVisible());
    for (QLineEdit* field : {key, token, heartbeat})
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << field->objectName().toStdString();
    typeAndReturn(key, "  uQiRzpo4DXghDmr9QzzfQu27cmVRsG  ");
    typeAndReturn(token, "azGDORePK8gMaC0QOYAMyEEuzJnyUi");
    typeAndReturn(heartbeat, "https://hc-ping.example/5f0e2b7c-heartbeat");
    EXPECT_EQ(model->pushoverUserKey(), "uQiRzpo4DXghDmr9QzzfQu27cmVRsG");
    EXPECT_EQ(model->pushoverAppToken(), "azGDORePK8gMaC0QOYAMyEEuzJnyUi");
    EXPECT_EQ(model->heartbeatURL(), "https://hc-ping.example/5f0e2b7c-heartbeat");
    waitForQuiet();
    const std::string saved = preferencesText();
    for (const std::string& secret :
         {model->ntfyTopic(), std::string("uQiRzpo4DXghDmr9QzzfQu27cmVRsG"),
          std::string("azGDORePK8gMaC0QOYAMyEEuzJnyUi"), std::string("5f0e2b7c-heartbeat")})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
    // A screen reader hears dots, not the key.
    EXPECT_EQ(key->displayText().toStdString().find("uQiR"), std::string::npos);
}

TEST_F(SettingsPhoneTest, HeartbeatRefusesABadAddressAndPingsTheKeptOne) {
    launchWith(readingOf({healthyDisk()}));
    openOnPhone();
    waitForTopic();
    auto* field = control<QLineEdit>("heartbeatURL");
    auto* ping = control<OffMacTestRow>("heartbeatTest")->findChild<QPushButton*>();
    EXPECT_FALSE(ping->isEnabled());
    for (const QString& refused :
         {QString("https://me:secret@hc-ping.example/abc"),
          QString("https://hc-ping.example/abc#frag"), QString("ftp://hc-ping.example/abc")}) {
        typeAndReturn(field, refused);
        EXPECT_EQ(model->heartbeatURL(), "") << refused.toStdString();
        auto* problem = control<QLabel>("heartbeatURLProblem");
        EXPECT_TRUE(problem->isVisible()) << refused.toStdString();
        EXPECT_FALSE(problem->text().isEmpty());
    }
    typeAndReturn(field, QString::fromStdString(server.url("/ping/abc")));
    EXPECT_FALSE(control<QLabel>("heartbeatURLProblem")->isVisible());
    EXPECT_EQ(model->heartbeatURL(), server.url("/ping/abc"));
    ASSERT_TRUE(ping->isEnabled());
    ping->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->history().heartbeatSentAt.has_value(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/ping/abc");
    settle();
    auto* line = control<OffMacTestRow>("heartbeatTest")->findChild<QLabel*>();
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().startsWith("Last sent ")) << line->text().toStdString();

    control<QCheckBox>("heartbeatOn")->click();
    EXPECT_EQ(savedPrefs().heartbeatOn, true);
}

TEST_F(SettingsPhoneTest, ClosingWhileATopicIsMadeWritesNothing) {
    launchWith(readingOf({healthyDisk()}));
    window = std::make_unique<SettingsWindow>(*model, [this] { return now; });
    window->show();
    window.reset();
    QTest::qWait(300);
    settle();
    EXPECT_EQ(model->ntfyTopic(), "");
    EXPECT_EQ(savedPrefs().ntfy, std::nullopt);
}

} // namespace
} // namespace quorvane::testing
