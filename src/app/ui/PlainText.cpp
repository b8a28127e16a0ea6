/*
 * Prepares text from outside the program for display and builds widgets that show it literally.
 * displayText counts and cuts by grapheme clusters and puts zero-width spaces into long runs
 * without spaces. plainLabel and plainToolTip force plain-text rendering and strip those spaces
 * from what a screen reader hears. actionButton gives buttons their shared keyboard and help
 * behaviour.
 */
#include "ui/PlainText.h"

#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <limits>

namespace quorvane {

namespace {
constexpr QChar zeroWidthSpace(0x200B);
// After 24 non-space characters in a row, a zero-width space is inserted and the counter restarts;
// any whitespace also restarts it.
constexpr int longestUnbrokenRun = 24;
} // namespace

QString displayText(const std::string& text, int maxCharacters) {
    const QString source = QString::fromStdString(text);
    QString shown;
    shown.reserve(source.size() + source.size() / longestUnbrokenRun + 1);
    // Walk user-perceived characters so neither the cut nor a break splits an emoji or a
    // combining sequence.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, source);
    int count = 0;
    int run = 0;
    qsizetype start = 0;
    for (qsizetype end = characters.toNextBoundary(); end != -1;
         start = end, end = characters.toNextBoundary()) {
        // The limit is checked before the next character is added, so the ellipsis appears only
        // when text remains. A text of exactly maxCharacters shows whole with no ellipsis, and
        // with a limit of 0 any non-empty text becomes just "…".
        if (count == maxCharacters) {
            shown += QChar(0x2026);
            break;
        }
        const QStringView character = QStringView(source).mid(start, end - start);
        shown += character;
        ++count;
        run = character.front().isSpace() ? 0 : run + 1;
        if (run == longestUnbrokenRun) {
            shown += zeroWidthSpace;
            run = 0;
        }
    }
    return shown;
}

QString wholeDisplayText(const std::string& text) {
    return displayText(text, std::numeric_limits<int>::max());
}

QString plainToolTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QString spoken = text;
    // Removes the zero-width spaces that displayText added, so the spoken name matches the visible
    // words.
    spoken.remove(zeroWidthSpace);
    label->setAccessibleName(spoken);
    return label;
}

QLabel* plainLabel(const std::string& text, QWidget* parent) {
    const QString shown = displayText(text);
    QLabel* label = plainLabel(shown, parent);
    // A cut text can still be read whole, up to a point.
    if (shown.endsWith(QChar(0x2026)) && !text.ends_with("…"))
        label->setToolTip(plainToolTip(displayText(text, 2000)));
    return label;
}

QPushButton* actionButton(const QString& text, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(true);
    button->setAccessibleName(text);
    if (!help.isEmpty()) {
        button->setToolTip(help);
        button->setAccessibleDescription(help);
    }
    return button;
}

} // namespace quorvane
