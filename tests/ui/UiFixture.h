#pragma once

// The interface over a model on a simulated Mac: the test's reader decides what each check
// sees, the clock stands still, and window openings and quitting are recorded.

#include "ui/UiContext.h"

#include "Screenshots.h"
#include "model/ModelFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QTextDocument>

namespace quorvane::testing {

inline constexpr double day = 86400;

// A failed tool job, raising a red issue for "tool:" + its id.
inline ToolStatus failedTool(const std::string& name, Date now) {
    return ToolStatus(ToolStatus::Tool::arq, name, "NAS", now - Seconds(9 * day),
                      now - Seconds(3600), true, false, "The destination wasn't reachable.",
                      std::nullopt, false, now);
}

// What a tool tip shows, as plain text: Qt renders a tip as rich text when it looks like
// markup. Zero-width break opportunities and runs of white space do not count.
inline QString shownToolTip(const QString& tip) {
    QString shown = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        shown = document.toPlainText();
    }
    return shown.remove(QChar(0x200B)).simplified();
}

class UiFixture : public ModelFixture {
protected:
    QStringList opened;
    int quits = 0;

    UiContext context() {
        return UiContext{*model, [this] { return now; },
                         [this](const QString& id) { opened << id; }, [this] { ++quits; }};
    }
    // Launches with accepted terms and `reading` for every check, and waits for the first.
    void launchWith(CheckReading reading) {
        script->answer = [reading](Date) { return reading; };
        launchAndCheck();
    }
    // A failing network disk "NAS-<n>", last completed this morning.
    BackupDestination failingDisk(int n) {
        BackupDestination disk =
            networkDisk({now - Seconds(6 * 3600)}, {now - Seconds(7200), now - Seconds(3600)});
        disk.id = "NAS-" + std::to_string(n);
        return disk;
    }
    BackupDestination healthyDisk() { return networkDisk({now - Seconds(1800)}, {}); }

    // Lets rebuilt content replace the old, which goes with the deferred deletions.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename T> static T* named(QWidget& root, const QString& name) {
        settle();
        return root.findChild<T*>(name);
    }
    // What the visible widgets of type W say, through `say`.
    template <typename W, typename Say> static QStringList visibleTexts(QWidget& root, Say say) {
        settle();
        QStringList texts;
        for (auto* widget : root.findChildren<W*>())
            if (widget->isVisibleTo(&root))
                texts << say(widget);
        return texts;
    }
    static QStringList buttonTexts(QWidget& root) {
        return visibleTexts<QAbstractButton>(root, [](auto* b) { return b->text(); });
    }
    static QStringList labelTexts(QWidget& root) {
        return visibleTexts<QLabel>(root, [](auto* l) { return l->accessibleName(); });
    }
    // Every label shows plain text and every visible control and text can be read out.
    static void expectPlainAndNamed(QWidget& root) {
        settle();
        for (auto* label : root.findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            if (label->isVisibleTo(&root) && label->text() != QStringLiteral("•") &&
                !label->text().isEmpty()) {
                EXPECT_FALSE(label->accessibleName().isEmpty()) << label->text().toStdString();
            }
        }
        for (auto* button : root.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&root)) {
                EXPECT_FALSE(button->accessibleName().isEmpty());
            }
    }
    // A dark desktop's palette with every colour role set, enabled and disabled, so dividers,
    // frames and disabled controls look as they would there.
    static QPalette darkPalette() {
        QPalette dark;
        const auto set = [&dark](QPalette::ColorRole role, QColor active, QColor disabled) {
            dark.setColor(QPalette::Active, role, active);
            dark.setColor(QPalette::Inactive, role, active);
            dark.setColor(QPalette::Disabled, role, disabled);
        };
        const QColor text(235, 235, 235);
        const QColor dimmed(125, 125, 128);
        set(QPalette::Window, QColor(40, 40, 42), QColor(40, 40, 42));
        set(QPalette::WindowText, text, dimmed);
        set(QPalette::Base, QColor(30, 30, 32), QColor(36, 36, 38));
        set(QPalette::AlternateBase, QColor(46, 46, 48), QColor(46, 46, 48));
        set(QPalette::ToolTipBase, QColor(60, 60, 64), QColor(60, 60, 64));
        set(QPalette::ToolTipText, text, dimmed);
        set(QPalette::PlaceholderText, QColor(160, 160, 165), QColor(110, 110, 114));
        set(QPalette::Text, text, dimmed);
        set(QPalette::Button, QColor(60, 60, 64), QColor(50, 50, 53));
        set(QPalette::ButtonText, text, dimmed);
        set(QPalette::BrightText, QColor(255, 90, 80), QColor(255, 90, 80));
        set(QPalette::Light, QColor(86, 86, 90), QColor(70, 70, 74));
        set(QPalette::Midlight, QColor(72, 72, 76), QColor(60, 60, 64));
        set(QPalette::Mid, QColor(52, 52, 55), QColor(48, 48, 50));
        set(QPalette::Dark, QColor(22, 22, 24), QColor(22, 22, 24));
        set(QPalette::Shadow, QColor(0, 0, 0), QColor(0, 0, 0));
        set(QPalette::Highlight, QColor(42, 110, 200), QColor(70, 70, 74));
        set(QPalette::HighlightedText, QColor(255, 255, 255), dimmed);
        set(QPalette::Link, QColor(90, 160, 255), QColor(90, 130, 180));
        set(QPalette::LinkVisited, QColor(170, 130, 255), QColor(130, 110, 180));
        return dark;
    }
    // Saves `widget` drawn with the light and the dark palette.
    static void saveBothPalettes(QWidget& widget, const QString& name) {
        const QPalette original = widget.palette();
        saveScreenshot(widget, name + "-light");
        widget.setPalette(darkPalette());
        saveScreenshot(widget, name + "-dark");
        widget.setPalette(original);
    }
};

} // namespace quorvane::testing
