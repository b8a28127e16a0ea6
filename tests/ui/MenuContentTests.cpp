/*
 * Tests the menu panel: how issues are ordered, the status band's tint and name, the buttons each
 * issue row offers, showing and hiding extra rows, the alerts prompt, the update footer, the terms
 * sheet and how foreign text is shown. Most tests launch the model through the fixture with a
 * scripted reading, build a MenuContent from context() and then reach its widgets by object name.
 * When the model changes during a test, the test waits for checkFinished or calls check(), and
 * then builds a new MenuContent before it reads the panel again. saveBothPalettes and
 * saveScreenshot store images so a person can look at them.
 */
#include "ui/IssueRow.h"
#include "ui/MenuContent.h"
#include "ui/StatusBand.h"
#include "ui/TermsSheet.h"
#include "ui/UpdateLine.h"

#include "UiFixture.h"

#include "timemachine/StatusText.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

namespace quorvane::testing {
namespace {

// The second field is the destination, "D" followed by the title. Braced initialisers are
// evaluated left to right, so "D" + title is built before title is moved into the fourth field.
// Both optional fields are left empty.
Issue issue(IssueKind kind, HealthLevel level, std::string title) {
    return Issue{kind, "D" + title, level, std::move(title), std::nullopt, std::nullopt};
}

// Traced against the expectation: the one red issue "r" comes first, then the ambers a1 and a2 in
// their input order, then the unknown "u". After those comes "away", even though its level is red,
// and the green "g" comes last.
TEST(RankedForDisplay, HighestFirstAwayLastTiesInOrder) {
    const std::vector<Issue> input{
        issue(IssueKind::overdue, HealthLevel::amber, "a1"),
        issue(IssueKind::away, HealthLevel::red, "away"),
        issue(IssueKind::unknown, HealthLevel::unknown, "u"),
        issue(IssueKind::noCompleted, HealthLevel::red, "r"),
        issue(IssueKind::failing, HealthLevel::amber, "a2"),
        issue(IssueKind::slower, HealthLevel::green, "g"),
    };
    std::vector<std::string> titles;
    for (const Issue& i : rankedForDisplay(input))
        titles.push_back(i.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"r", "a1", "a2", "u", "away", "g"}));
}

using MenuContentTest = UiFixture;

// The band's tint is read three times, once for each model state. Each state gets a new
// MenuContent: healthy gives green, away gives grey and a failing disk gives orange.
TEST_F(MenuContentTest, BandTintFollowsTheLevelAndAway) {
    launchWith(readingOf({healthyDisk()}));
    MenuContent healthy(context());
    EXPECT_EQ(healthy.findChild<StatusBand*>()->tint(), QColor(52, 199, 89));
    saveBothPalettes(healthy, "menu-green");

    // A disk away on purpose: still green, but the band is grey, not reassuring.
    {
        // The spy is attached before setAway, so the checkFinished signal from the check that
        // setAway starts can't be missed.
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        model->setAway("NAS-1", now + Seconds(7 * day));
        ASSERT_TRUE(waitForChecks(checks, 1));
    }
    // Both preconditions hold here: an away issue exists and the icon level is still green. So the
    // grey tint below can only come from the disk being away, not from a change of level.
    ASSERT_TRUE(std::any_of(model->visibleIssues().begin(), model->visibleIssues().end(),
                            [](const Issue& i) { return i.kind == IssueKind::away; }));
    ASSERT_EQ(model->iconLevel(), HealthLevel::green);
    MenuContent away(context());
    EXPECT_EQ(away.findChild<StatusBand*>()->tint(), QColor(142, 142, 147));
    EXPECT_TRUE(buttonTexts(away).contains("Resume Now"));
    saveBothPalettes(away, "menu-away");

    {
        QSignalSpy checks(model.get(), &AppModel::checkFinished);
        // Ending the away state and waiting for its check means the failing reading that follows
        // starts from a disk that isn't away.
        model->setAway("NAS-1", std::nullopt);
        ASSERT_TRUE(waitForChecks(checks, 1));
    }
    // The script's answer is replaced and then run with check(). From then on every check reads a
    // failing disk.
    script->answer = [this](Date) { return readingOf({failingDisk(1)}); };
    check();
    MenuContent failing(context());
    EXPECT_EQ(failing.findChild<StatusBand*>()->tint(), QColor(255, 149, 0));
    saveBothPalettes(failing, "menu-amber");
}

// A Linux computer: the panel names the computer, and its newest backup of any tool heads the
// lines where a Mac's disks would be.
TEST_F(MenuContentTest, ALinuxComputerShowsItsNewestBackup) {
    // The fixture's kind is set before launchWith, and the reading's kind is set to the same
    // value, so the model and the reading both describe a Linux computer.
    kind = Machine::Kind::linuxComputer;
    CheckReading reading;
    reading.kind = kind;
    // This Timeshift tool completed a day before `now`. That is the time the "Last completed
    // backup: yesterday" line expects.
    reading.tools.push_back(ToolStatus(ToolStatus::Tool::timeshift, "System snapshots",
                                       std::nullopt, now - Seconds(day), now - Seconds(day), false,
                                       false, std::nullopt, std::nullopt, false, now));
    reading.tools.push_back(failedTool("Offsite", now));
    // failedTool gives an Offsite failure. Only its tool is changed to restic, so two tools of
    // different kinds feed one reading.
    reading.tools.back().tool = ToolStatus::Tool::restic;
    launchWith(reading);
    MenuContent content(context());
    const QStringList texts = labelTexts(content);
    EXPECT_TRUE(texts.contains("Last completed backup: yesterday"))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
        return text.startsWith("If this computer stopped working now");
    })) << texts.join('\n').toStdString();
    // No text on the panel may name Mac or Time Machine.
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains("Mac") || text.contains("Time Machine")) << text.toStdString();
    expectPlainAndNamed(content);
    saveBothPalettes(content, "menu-linux-computer");
}

TEST_F(MenuContentTest, NothingReadYetSaysCheckingInGrey) {
    acceptTermsBeforeLaunch();
    // The answer sleeps 300 ms, so the first check is still running when the MenuContent is built.
    // That is why the band reads "Checking…" in grey.
    script->answer = [](Date) {
        QThread::msleep(300);
        return CheckReading{};
    };
    launch();
    MenuContent content(context());
    auto* band = content.findChild<StatusBand*>();
    EXPECT_EQ(band->accessibleName(), "Checking backups…");
    EXPECT_EQ(band->tint(), QColor(142, 142, 147));
    // The test waits here for that slow check to finish, so it doesn't keep running after the test
    // ends.
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    ASSERT_TRUE(waitForChecks(checks, 1));
}

TEST_F(MenuContentTest, IssueRowOffersTheActionsThatApply) {
    CheckReading reading = readingOf({failingDisk(1)});
    reading.tools.push_back(failedTool("Daily", now));
    launchWith(reading);
    MenuContent content(context());
    // The reading has two issues and a collapsed panel shows one row. Clicking showMore makes the
    // tool issue's row exist too. Buttons are named "<issue id>/<action>".
    named<QPushButton>(content, "showMore")->click();

    // An amber failing disk: snooze, away and explain.
    const QString failing = QString::fromStdString(model->visibleIssues()[0].id());
    EXPECT_TRUE(named<QPushButton>(content, failing + "/snooze"));
    EXPECT_TRUE(named<QPushButton>(content, failing + "/away"));
    EXPECT_TRUE(named<QPushButton>(content, failing + "/explain"));

    // A red tool issue: snooze but no "Away for a Week".
    const auto tool = std::find_if(model->visibleIssues().begin(), model->visibleIssues().end(),
                                   [](const Issue& i) { return i.kind == IssueKind::tool; });
    ASSERT_NE(tool, model->visibleIssues().end());
    ASSERT_EQ(tool->level, HealthLevel::red);
    const QString toolID = QString::fromStdString(tool->id());
    EXPECT_TRUE(named<QPushButton>(content, toolID + "/snooze"));
    EXPECT_FALSE(named<QPushButton>(content, toolID + "/away"));

    // The snooze menu's three choices; a week snoozes for 168 hours.
    auto* snooze = named<QPushButton>(content, failing + "/snooze");
    auto* menu = snooze->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    QStringList choices;
    for (QAction* action : menu->actions())
        choices << action->text();
    EXPECT_EQ(choices, (QStringList{"For 1 day", "For 3 days", "For a week"}));
    // The third choice, "For a week", is triggered: 7 × 24 = 168 hours after `now`, stored under
    // the issue's id.
    menu->actions()[2]->trigger();
    EXPECT_EQ(model->prefs().snoozedUntil.at(failing.toStdString()), now + Seconds(168 * 3600));

    // Away for a week from now.
    named<QPushButton>(content, failing + "/away")->click();
    EXPECT_EQ(model->prefs().awayUntil.at("NAS-1"), now + Seconds(7 * day));
}

// "Away for a Week" belongs to a Time Machine disk that is not away yet; an away disk offers
// only "Resume Now", and folders and other applications neither.
TEST_F(MenuContentTest, AwayIsOfferedOnlyForTimeMachineDisks) {
    launchWith(readingOf({healthyDisk()}));
    // Each case gives an issue kind and a destination, plus the complete list of button texts its
    // row must show.
    struct Case {
        IssueKind kind;
        std::string destination;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {IssueKind::overdue, "NAS-1", {"Away for a Week"}},
        {IssueKind::away, "NAS-1", {"Resume Now"}},
        {IssueKind::exclusionsChanged, "excl:/Users/ann/Movies", {}},
        {IssueKind::ownFoldersExcluded, "own:/Users/ann/Documents", {"That's on Purpose"}},
        {IssueKind::tool, "tool:arq:Daily", {}},
        {IssueKind::overdue, "Old-Disk", {}},
    };
    for (const Case& c : cases) {
        const Issue issue{c.kind,  c.destination, HealthLevel::amber,
                          "Title", std::nullopt,  std::nullopt};
        // The row is built on its own, outside a MenuContent. It gets an explanation text and a
        // callback that does nothing.
        IssueRow row(context(), issue, "Explained.", [] {});
        QStringList shown = buttonTexts(row);
        EXPECT_EQ(shown, c.expected) << c.destination;
    }
}

TEST_F(MenuContentTest, ExplanationsAreShownWholeAndMarkupStaysText) {
    launchWith(readingOf({failingDisk(1)}));
    const Issue issue = model->visibleIssues()[0];
    // The answer opens with a link and a font tag and is padded to at least 4000 characters. The
    // checks then show that the label holds the whole string and shows its tags as literal text.
    std::string answer = "<a href=\"https://example.invalid/\">Click here</a> <font size=7>";
    while (answer.size() < 4000)
        answer += " The disk answered too slowly, so the backup stopped before it finished.";
    IssueRow row(context(), issue, answer, [] {});
    auto* text = named<QLabel>(row, QString::fromStdString(issue.id()) + "/explanation");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->accessibleName().toStdString(), answer);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->wordWrap());

    // A job name long enough to be cut keeps its markup as text in the tool tip too.
    const std::string job =
        "<font color=red size=7>Nightly</font> <a href=x>" + std::string(320, 'n') + "</a>";
    CheckReading reading = readingOf({failingDisk(1)});
    reading.tools.push_back(failedTool(job, now));
    script->answer = [reading](Date) { return reading; };
    check();
    MenuContent content(context());
    named<QPushButton>(content, "showMore")->click();
    QStringList tips;
    for (auto* label : content.findChildren<QLabel*>())
        if (!label->toolTip().isEmpty())
            tips << shownToolTip(label->toolTip());
    ASSERT_FALSE(tips.isEmpty());
    EXPECT_TRUE(std::any_of(tips.begin(), tips.end(), [&](const QString& tip) {
        return tip.contains(QString::fromStdString(job).left(60));
    })) << tips.join('\n').toStdString();
}

TEST_F(MenuContentTest, ExplainAsksTheModelAndShowsItsAnswer) {
    launchWith(readingOf({failingDisk(1)}));
    MenuContent content(context());
    const QString id = QString::fromStdString(model->visibleIssues()[0].id());
    // Clicking explain removes the button. processEvents lets the model's answer reach the panel
    // before the labels are read.
    named<QPushButton>(content, id + "/explain")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(named<QPushButton>(content, id + "/explain"));
    // A simulated Mac without a macOS version and no local model: the model says why.
    EXPECT_TRUE(labelTexts(content).contains("AI explanations need macOS 26 or later."));
}

TEST_F(MenuContentTest, ExpandShowsTheRestAndCollapsesOnReopen) {
    launchWith(readingOf({failingDisk(1)}));
    {
        MenuContent one(context());
        // With only one issue there is nothing to expand, so showMore doesn't exist.
        EXPECT_FALSE(named<QPushButton>(one, "showMore"));
        EXPECT_EQ(one.findChildren<IssueRow*>().size(), 1);
    }
    script->answer = [this](Date) {
        return readingOf({failingDisk(1), failingDisk(2), failingDisk(3)});
    };
    check();
    ASSERT_EQ(model->visibleIssues().size(), 3u);
    MenuContent three(context());
    // processEvents runs first so that pending show and hide changes take effect. Then only the
    // rows visible inside this panel are counted.
    auto rows = [&] {
        QCoreApplication::processEvents();
        int visible = 0;
        for (auto* row : three.findChildren<IssueRow*>())
            visible += row->isVisibleTo(&three) ? 1 : 0;
        return visible;
    };
    // Three issues with one row shown gives "Show 2 more".
    EXPECT_EQ(named<QPushButton>(three, "showMore")->text(), "Show 2 more");
    EXPECT_EQ(rows(), 1);
    saveBothPalettes(three, "menu-three-collapsed");
    named<QPushButton>(three, "showMore")->click();
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(named<QPushButton>(three, "showMore")->text(), "Show less");
    saveBothPalettes(three, "menu-three-expanded");
    // collapse() brings the panel back to one row, the state it has when the menu is opened again.
    three.collapse();
    EXPECT_EQ(rows(), 1);
}

// "Show N more" is a flat button; reached with Tab it still shows that it has the keyboard.
TEST_F(MenuContentTest, ShowMoreShowsTheKeyboardFocus) {
    launchWith(readingOf({failingDisk(1), failingDisk(2)}));
    MenuContent content(context());
    // The panel must be shown and active before focus can move. content.setFocus() takes focus off
    // the button, so the first grab is the button without focus.
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    auto* more = named<QPushButton>(content, "showMore");
    content.setFocus();
    const QImage without = more->grab().toImage();
    more->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(more->hasFocus());
    const QImage with = more->grab().toImage();
    EXPECT_NE(with, without);
    saveScreenshot(*more, "menu-show-more-focused");
}

TEST_F(MenuContentTest, AlertsPromptInBothForms) {
    // The model is given a bus that has no notification service. The alert request below is made
    // on that bus.
    startBus(std::nullopt); // a bus without a notification service
    launchWith(readingOf({healthyDisk()}));
    MenuContent content(context());
    EXPECT_TRUE(labelTexts(content).contains("Alerts are off."));
    auto* on = named<QPushButton>(content, "turnOnAlerts");
    EXPECT_EQ(on->text(), "Turn On Alerts…");
    EXPECT_EQ(on->toolTip(), "macOS will ask whether Quorvane Ombrel may send notifications.");

    // No notification service on this bus: the request is refused.
    on->click();
    // The refusal arrives asynchronously. The test polls for up to 5 s, then processes events so
    // the panel shows the refused state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->alertsRefused(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(labelTexts(content).contains(
        "macOS has notifications turned off for Quorvane Ombrel. Turn on Allow notifications in "
        "System Settings, then click Turn On Alerts again."));
    EXPECT_TRUE(buttonTexts(content).contains("Open Notification Settings"));
    // After a refusal the button's text has no ellipsis, unlike "Turn On Alerts…" before the
    // request.
    EXPECT_TRUE(buttonTexts(content).contains("Turn On Alerts"));
    saveBothPalettes(content, "menu-alerts-refused");
}

TEST_F(MenuContentTest, ButtonsOpenWindowsAndCheck) {
    launchWith(readingOf({healthyDisk()}));
    MenuContent content(context());
    EXPECT_TRUE(
        labelTexts(content).contains("Checked " + QString::fromStdString(shortDate(now, now))));
    named<QPushButton>(content, "history")->click();
    named<QPushButton>(content, "settings")->click();
    // `opened` records each window request in order. `quits` counts quit requests.
    EXPECT_EQ(opened, (QStringList{"history", "settings"}));
    named<QPushButton>(content, "quit")->click();
    EXPECT_EQ(quits, 1);
    // The script's call count is taken before the click, so the new check shows up as a higher
    // count.
    const std::size_t before = script->calls();
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    named<QPushButton>(content, "checkNow")->click();
    EXPECT_TRUE(waitForChecks(checks, 1));
    EXPECT_GT(script->calls(), before);
}

TEST(UpdateLine, WordsWhatTheCheckFound) {
    // With no result, both lines are empty. UpdateAvailable fills only `available`. UpToDate and
    // UpdateFailed fill only `note`, and a failure passes its own message through.
    EXPECT_EQ(updateLineText(std::nullopt).available, "");
    EXPECT_EQ(updateLineText(std::nullopt).note, "");
    const UpdateLineText newer = updateLineText(UpdateAvailable{{"2.1.0", {}, {}, "https://x/"}});
    EXPECT_EQ(newer.available, "Quorvane Ombrel 2.1.0 is available.");
    EXPECT_EQ(newer.note, "");
    EXPECT_EQ(updateLineText(UpToDate{}).note, "You have the latest version.");
    EXPECT_EQ(updateLineText(UpdateFailed{"The update check couldn't connect."}).note,
              "The update check couldn't connect.");
    EXPECT_EQ(updateButtonText(false), "Check for Updates");
    EXPECT_EQ(updateButtonText(true), "Checking…");
}

TEST_F(MenuContentTest, FooterChecksForUpdatesAndSaysWhatItFound) {
    acceptTermsBeforeLaunch();
    AppModel::Setup s = setup();
    // Nothing listens there: the check fails at once, on this machine.
    s.updateFeedURL = "https://127.0.0.1:9/latest.json";
    model = std::make_unique<AppModel>(s);
    // The automatic check at launch goes first.
    settle();
    // The automatic check made at launch must finish first, so the click below starts a fresh
    // check.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->updateChecking(); }, 10000));
    MenuContent content(context());
    auto* check = named<QPushButton>(content, "checkForUpdates");
    ASSERT_TRUE(check);
    check->click();
    // The button is looked up by name again after the click, so the test reads whichever button
    // the panel shows now.
    check = named<QPushButton>(content, "checkForUpdates");
    EXPECT_EQ(check->text(), "Checking…");
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->updateChecking(); }, 10000));
    check = named<QPushButton>(content, "checkForUpdates");
    EXPECT_EQ(check->text(), "Check for Updates");
    EXPECT_TRUE(check->isEnabled());
    auto* note = named<QLabel>(content, "updateNote");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), updateLineText(model->update()).note);
    // A failed check offers no download button.
    EXPECT_FALSE(named<QPushButton>(content, "download"));
    saveBothPalettes(content, "menu-update-failed");
}

TEST_F(MenuContentTest, RunningCaptionWithPercentage) {
    CheckReading reading = readingOf({healthyDisk()});
    // A fraction of 0.457 is shown as 45%, so it is cut down, not rounded to 46.
    reading.run = BackupRunState{true, "Copying", 0.457, "NAS-1"};
    launchWith(reading);
    MenuContent content(context());
    EXPECT_TRUE(labelTexts(content).contains("Time Machine is backing up now (45%)."));
}

TEST_F(MenuContentTest, ForeignTextIsShownAsPlainTextAndNeverWidensThePanel) {
    BackupDestination disk = failingDisk(1);
    // The name mixes tags, an entity and an img tag, a run of 5000 'W's with no break, Hebrew and
    // an emoji.
    disk.name = "<b>Bold</b> &amp; <img src=x> " + std::string(5000, 'W') + " שלום 💾";
    CheckReading reading = readingOf({disk});
    reading.tools.push_back(failedTool("<i>Nightly</i>", now));
    launchWith(reading);
    MenuContent content(context());
    named<QPushButton>(content, "showMore")->click();
    expectPlainAndNamed(content);
    const QStringList texts = labelTexts(content);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        // The raw "&amp;" must appear as written, so the entity was not decoded.
        return t.startsWith("<b>Bold</b> &amp; <img");
    }));
    EXPECT_EQ(content.width(), MenuContent::panelWidth);
    // A wrapping label is as narrow as its longest unbreakable piece.
    for (auto* label : content.findChildren<QLabel*>()) {
        // This must hold for the label with the 5000-character run as well.
        EXPECT_LE(label->minimumSizeHint().width(), MenuContent::panelWidth);
    }
    saveScreenshot(content, "menu-foreign-text");
}

TEST_F(MenuContentTest, FailingIssueNotesTheUnreadableLog) {
    // A log reading that is not allowed sets logAllowed to false. The failing issue then explains
    // why no reason is shown.
    launchWith(readingOf({failingDisk(1)}, LogReading::notAllowed()));
    ASSERT_EQ(model->logAllowed(), false);
    MenuContent content(context());
    EXPECT_TRUE(labelTexts(content).contains(
        "This account can't read Time Machine's log, so the reason isn't shown. An "
        "administrator account can."));
    expectPlainAndNamed(content);
}

TEST_F(MenuContentTest, TermsGateTheFirstCheck) {
    // Unlike the tests that call acceptTermsBeforeLaunch, this one launches without accepting the
    // terms. The panel shows the terms sheet and no status band.
    launch();
    MenuContent content(context());
    TermsSheet* terms = content.termsSheet();
    ASSERT_TRUE(terms->isVisibleTo(&content));
    EXPECT_FALSE(content.findChild<StatusBand*>());
    EXPECT_FALSE(terms->acceptButton()->isEnabled());
    EXPECT_EQ(terms->acceptButton()->toolTip(), "Starts Quorvane Ombrel");
    EXPECT_TRUE(labelTexts(content).contains("Terms version 2026-11-30.3"));
    expectPlainAndNamed(content);
    saveBothPalettes(content, "menu-terms");

    named<QPushButton>(content, "termsQuit")->click();
    EXPECT_EQ(quits, 1);
    QStringList documents;
    // Only the two document buttons are clicked. They open "terms" and then "privacy", in that
    // order.
    for (auto* button : terms->findChildren<QPushButton*>())
        if (button->text() == "Licence Terms" || button->text() == "Privacy Notice")
            button->click();
    EXPECT_EQ(opened, (QStringList{"terms", "privacy"}));

    // No check has run before acceptance.
    EXPECT_EQ(script->calls(), 0u);
    // Accept becomes enabled only after the agreement is clicked. Clicking Accept records
    // acceptance and starts the first check.
    terms->agreement()->click();
    EXPECT_TRUE(terms->acceptButton()->isEnabled());
    QSignalSpy checks(model.get(), &AppModel::checkFinished);
    terms->acceptButton()->click();
    EXPECT_TRUE(model->termsAccepted());
    ASSERT_TRUE(waitForChecks(checks, 1));
    EXPECT_FALSE(terms->isVisibleTo(&content));
    EXPECT_TRUE(content.findChild<StatusBand*>());
}

TEST_F(MenuContentTest, TwoHundredIssuesExpand) {
    std::vector<BackupDestination> disks;
    // 200 failing disks. After expanding, the panel must build at least 200 rows.
    for (int n = 0; n < 200; ++n)
        disks.push_back(failingDisk(n));
    launchWith(readingOf(disks));
    ASSERT_GE(model->visibleIssues().size(), 200u);
    MenuContent content(context());
    named<QPushButton>(content, "showMore")->click();
    EXPECT_GE(content.findChildren<IssueRow*>().size(), 200);
}

} // namespace
} // namespace quorvane::testing
