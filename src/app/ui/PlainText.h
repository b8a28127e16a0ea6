#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <string>

namespace quorvane {

// Text that may come from other applications, made fit to show: at most `maxCharacters`
// characters (with "…" when cut), and long runs without spaces given break opportunities so a
// label can wrap them instead of growing past the screen.
QString displayText(const std::string& text, int maxCharacters = 300);
// The same, whole: for texts that are read in full, such as an explanation.
QString wholeDisplayText(const std::string& text);

// A tool tip that shows `text` as it stands. Qt shows a tool tip as rich text when it merely
// looks like markup, so text from other programs, the log or a language model goes through here.
QString plainToolTip(const QString& text);

// A word-wrapping label that shows `text` as plain text, whatever it looks like, and reads it
// to a screen reader as it stands.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* plainLabel(const std::string& text, QWidget* parent = nullptr);

// A push button that Return and Enter press as well as Space; `help` is its tool tip and
// accessible description.
QPushButton* actionButton(const QString& text, const QString& help = {}, QWidget* parent = nullptr);

} // namespace quorvane
