/*
 * Reads, writes and removes an XDG autostart desktop entry. `enabled` looks for Hidden=true inside
 * the [Desktop Entry] group. `setEnabled` either deletes the file or writes autostartEntry's text
 * through QSaveFile. `quotedExecArgument` applies the desktop entry format's two layers of
 * escaping to the executable path.
 */
#include "platform/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace quorvane {

QString LoginItem::defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/autostart/quorvane-ombrel.desktop";
}

LoginItem::LoginItem(QString file, QString executable, Machine::Kind kind)
    : file_(std::move(file)), executable_(std::move(executable)), kind_(kind) {}

bool LoginItem::enabled() const {
    QFile entry(file_);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    // Keys count only inside the [Desktop Entry] group.
    bool inMainGroup = false;
    while (!entry.atEnd()) {
        // The read is bounded, so an endless line cannot fill memory; a longer line continues in
        // the next read.
        const QByteArray line = entry.readLine(64 * 1024).trimmed();
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.startsWith("Hidden")) {
            // Spaces around '=' are allowed, so "Hidden = true" matches, while "HiddenX=true"
            // fails the '=' check.
            const QByteArray rest = line.mid(6).trimmed();
            if (rest.startsWith('=') && rest.mid(1).trimmed() == "true")
                return false;
        }
    }
    // A readable file without Hidden=true in its main group, even an empty one, counts as enabled.
    return true;
}

void LoginItem::setEnabled(bool on) const {
    if (!on) {
        QFile::remove(file_);
        return;
    }
    // The autostart folder may not exist yet. If mkpath fails, the open below fails as well.
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QSaveFile entry(file_);
    if (!entry.open(QIODevice::WriteOnly))
        return;
    const std::string text = autostartEntry(executable_.toStdString(), kind_);
    entry.write(text.data(), static_cast<qint64>(text.size()));
    // Only commit replaces the file, and only with the whole text; otherwise the old entry stays.
    entry.commit();
}

std::string quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            // The quoting backslash, itself escaped for the string type (read first).
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            // For example, a\b is written with four backslashes. The string layer halves them to
            // two, and the Exec layer halves them to one: a\b.
            quoted += "\\\\\\\\";
            break;
        case '%':
            // A single `%` would start a field code such as %f.
            quoted += "%%";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string autostartEntry(const std::string& executable, Machine::Kind kind) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvane Ombrel\n"
           "Comment=Watches " +
           thisMachine(kind) +
           "'s backups\n"
           "Exec=" +
           quotedExecArgument(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace quorvane
