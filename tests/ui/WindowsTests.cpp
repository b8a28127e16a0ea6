/*
 * Tests the history window and the legal-document windows through their widgets, plus a run of the
 * built program in smoke-test mode. Two history tests save a HistoryRecord to the fixture's state
 * folder and launch with a scripted disk reading. Each then opens a HistoryView on the fixture's
 * context and inspects its tree: a gaps row first, then one row per day holding that day's events.
 * The rebuild test advances the clock and calls check() to show when builds() grows.
 */
#include "ui/HistoryView.h"
#include "ui/LegalDocView.h"

#include "UiFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

namespace quorvane::testing {
namespace {

TEST(LegalDocView, ShowsTheBundledDocumentsOrWhereToReadThem) {
    // Each bundled document must open with the product name plus its title and carry the legal
    // page link.
    for (const QString base : {"Licence Terms", "Privacy Notice"}) {
        LegalDocView view(base);
        EXPECT_TRUE(view.toPlainText().startsWith("Quorvane Ombrel " + base)) << base.toStdString();
        EXPECT_TRUE(view.toPlainText().contains("https://quorvane.example/legal"));
        view.show();
        // base is const, so replace works on a copy: "Licence Terms" becomes
        // "document-Licence-Terms".
        saveScreenshot(view, "document-" + QString(base).replace(' ', '-'));
    }
    // An unknown name yields only the fallback sentence, with no document text.
    LegalDocView missing("No Such Document");
    EXPECT_EQ(missing.toPlainText(),
              "This document couldn't be loaded. Read it at https://quorvane.example/legal");
}

using HistoryViewTest = UiFixture;

// Fixed source and destination give every row the same destination name, which the gap and tool
// tip checks rely on.
HistoryEvent event(Date date, HistoryEvent::Kind kind, std::string text) {
    HistoryEvent e;
    e.date = date;
    e.kind = kind;
    e.source = "Time Machine";
    e.destinationID = "NAS-1";
    e.destinationName = "Living-room NAS";
    e.text = std::move(text);
    return e;
}

TEST_F(HistoryViewTest, EmptyHistorySaysSo) {
    launch();
    HistoryView view(context());
    view.show();
    EXPECT_TRUE(
        labelTexts(view).contains("No history yet. It builds up as Quorvane Ombrel checks."));
    // With no events the tree is hidden and the label stands in its place.
    EXPECT_FALSE(view.tree()->isVisible());
    saveScreenshot(view, "history-empty");
}

TEST_F(HistoryViewTest, GapsThenDaysNewestFirst) {
    // Completed ten and two days ago, failed in between: one gap of eight days.
    HistoryRecord history;
    // The note, 60 seconds after the last completion, is the newest event, so it comes before that
    // day's ✓.
    history.events = {
        event(now - Seconds(10 * day), HistoryEvent::Kind::completed, "Backup completed"),
        event(now - Seconds(5 * day), HistoryEvent::Kind::failed, "<b>NAS</b> didn't respond"),
        event(now - Seconds(2 * day), HistoryEvent::Kind::completed, "Backup completed"),
        event(now - Seconds(2 * day) + Seconds(60), HistoryEvent::Kind::note, "Note")};
    JSONFileStore<HistoryRecord>(std::string(historyFileName), stateFolder()).save(history);
    // The reading's last completion, two days ago, matches the newest completed event in the saved
    // history.
    launchWith(readingOf({networkDisk({now - Seconds(2 * day)}, {})}));
    HistoryView view(context());
    view.show();
    QTreeWidget* tree = view.tree();
    // One gap row plus at least three day rows, for ten, five and two days ago.
    ASSERT_GE(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Gaps: Living-room NAS (network)");
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_TRUE(tree->topLevelItem(0)->child(0)->text(0).startsWith("No completed backup from "));
    // Days newest first, events within a day newest first, each with its symbol.
    QStringList symbols;
    QDate previous;
    for (int i = 1; i < tree->topLevelItemCount(); ++i) {
        // Day rows show the date in the locale's long format, so parsing it back lets the test
        // compare their order.
        const QDate day = QLocale().toDate(tree->topLevelItem(i)->text(0), QLocale::LongFormat);
        if (previous.isValid()) {
            EXPECT_LT(day, previous);
        }
        previous = day;
        for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c)
            symbols << tree->topLevelItem(i)->child(c)->text(0);
    }
    // The newest day's first two children are the note, then the completion.
    EXPECT_EQ(symbols.mid(0, 2), (QStringList{"•", "✓"}));
    EXPECT_TRUE(symbols.contains("✗"));
    // A log's words in a tool tip stay words, markup and all.
    const auto failed =
        tree->findItems("didn't respond", Qt::MatchContains | Qt::MatchRecursive, 1);
    ASSERT_EQ(failed.size(), 1);
    // The expected text keeps the tags literally, so the log text must not be rendered as markup.
    EXPECT_TRUE(
        shownToolTip(failed[0]->toolTip(1)).endsWith("<b>NAS</b> didn't respond — Living-room NAS"))
        << failed[0]->toolTip(1).toStdString();
    saveScreenshot(view, "history-gaps");
}

// The list is built when the window opens and again only when the history changed while it
// is open; the reader keeps the selected row and the scroll position.
TEST_F(HistoryViewTest, RebuildsOnlyWhenOpenAndChangedKeepingThePlace) {
    HistoryRecord history;
    // 2000 hourly completions, oldest first, ending one hour ago, make a list long enough to
    // scroll.
    for (int i = 0; i < 2000; ++i)
        history.events.push_back(event(now - Seconds((2000 - i) * 3600.0),
                                       HistoryEvent::Kind::completed, "Backup completed"));
    JSONFileStore<HistoryRecord>(std::string(historyFileName), stateFolder()).save(history);
    launchWith(readingOf({networkDisk({now - Seconds(3600)}, {})}));
    HistoryView view(context());
    // A check before the window is shown must not build the list.
    check();
    EXPECT_EQ(view.builds(), 0);
    view.show();
    EXPECT_EQ(view.builds(), 1);
    int events = 0;
    for (int i = 0; i < view.tree()->topLevelItemCount(); ++i)
        events += view.tree()->topLevelItem(i)->childCount();
    EXPECT_GE(events, 2000);

    // Day row 20 is far enough down that the scroll bar moves, which the next assertion requires.
    QTreeWidgetItem* chosen = view.tree()->topLevelItem(20)->child(3);
    view.tree()->setCurrentItem(chosen);
    view.tree()->scrollToItem(chosen);
    const QString chosenText = chosen->text(1);
    const int scrolled = view.tree()->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // A check that finds no new event leaves the build count unchanged.
    check();
    EXPECT_EQ(view.builds(), 1);

    // A new backup completes: a new event, so the list is built again, in the same place.
    const std::vector<HistoryEvent> before = model->history().events;
    now += Seconds(600);
    // The script now reports a completion 60 seconds ago, newer than any recorded event.
    script->answer = [this](Date) { return readingOf({networkDisk({now - Seconds(60)}, {})}); };
    check();
    // Without a new event the build count below would prove nothing.
    ASSERT_NE(model->history().events, before);
    EXPECT_EQ(view.builds(), 2);
    ASSERT_TRUE(view.tree()->currentItem());
    EXPECT_EQ(view.tree()->currentItem()->text(1), chosenText);
    EXPECT_EQ(view.tree()->verticalScrollBar()->value(), scrolled);

    // Closed, it waits for the next opening.
    view.hide();
    // Time passes while hidden; neither check builds, and showing the window builds exactly once.
    now += Seconds(600);
    check();
    check();
    EXPECT_EQ(view.builds(), 2);
    view.show();
    EXPECT_EQ(view.builds(), 3);
}

TEST_F(HistoryViewTest, HistoryAndDocumentsCloseWithEscapeOrCtrlW) {
    launch();
    // Escape and the platform's standard Close shortcut.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        HistoryView history(context());
        LegalDocView terms("Licence Terms");
        for (QWidget* window : {static_cast<QWidget*>(&history), static_cast<QWidget*>(&terms)}) {
            window->show();
            window->activateWindow();
            // Keys go to the active window, so the test waits for activation first.
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keySequence(window, keys);
            EXPECT_FALSE(window->isVisible())
                << window->windowTitle().toStdString() << " " << keys.toString().toStdString();
        }
    }
}

TEST(SmokeTest, EndsByItselfWithStatusZero) {
    QProcess smoke;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    smoke.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    smoke.start(QUORVANE_EXECUTABLE, {"--smoke-test"});
    // Fails if the process is still running after 90 seconds.
    ASSERT_TRUE(smoke.waitForFinished(90'000));
    EXPECT_EQ(smoke.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(smoke.exitCode(), 0);
    // The run must last at least 59 seconds, so a smoke test that quits early fails.
    EXPECT_GE(timer.elapsed(), 59'000);
}

} // namespace
} // namespace quorvane::testing
