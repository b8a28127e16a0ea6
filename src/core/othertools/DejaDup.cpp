/*
 * Reads Déjà Dup's settings from a packaged install through gsettings, from a Flatpak install
 * through its keyfile, or both, and reduces them to one status. readDejaDup detects which installs
 * are present and reads each. When both give settings, it keeps the one whose newest backup or run
 * date is later. If none is usable, it returns one unreadable status whose note names the source
 * that failed. Both sources yield GVariant text values ('…', true, int32 7), parsed by
 * gvariantString, gvariantBoolean and gvariantInteger. dejaDupStatus turns the chosen settings
 * into setup state, destination name and kind, a warning reason and a schedule interval.
 */
#include "othertools/DejaDup.h"

#include "base/IsoDate.h"
#include "base/Trim.h"
#include "othertools/ForeignText.h"
#include "othertools/SafeRead.h"
#include "othertools/ToolText.h"
#include "process/ToolRunner.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <sys/stat.h>

namespace quorvane {

namespace {

// Also caps the size of each gsettings output in readGSettings.
constexpr std::size_t keyfileLimit = 1'000'000;
constexpr std::size_t nameLimit = 100; // characters of a job name taken from the settings
// Longest schedule taken as it is: ten years. A longer or non-positive period is no schedule.
constexpr std::int64_t longestPeriod = 3650;

constexpr std::string_view schemaID = "org.gnome.DejaDup";
constexpr std::string_view flatpakApp = "org.gnome.DejaDup";

// Shown whenever a packaged install was detected and no settings were usable. noteKeyfile covers
// the Flatpak-only case.
constexpr std::string_view noteGSettings =
    "Déjà Dup's settings couldn't be read with gsettings; open Déjà Dup once so they are saved, "
    "then check again.";
constexpr std::string_view noteKeyfile =
    "Déjà Dup's settings file couldn't be read; open Déjà Dup once so it writes the file again, "
    "then check again.";

// Drops a leading GVariant type annotation ("@s ", "int32 ") when it is exactly `annotation`.
std::string_view withoutAnnotation(std::string_view text, std::string_view annotation) {
    // The annotation is dropped only when a space or tab follows it. "int32 7" becomes "7", while
    // "@sfoo" stays as it is.
    text = trimmedSpace(text);
    if (text.starts_with(annotation) && text.size() > annotation.size() &&
        (text[annotation.size()] == ' ' || text[annotation.size()] == '\t'))
        text = trimmedSpace(text.substr(annotation.size()));
    return text;
}

// Returns -1 for anything that is not a hex digit, which gvariantString treats as a malformed
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes one code point as UTF-8; values beyond U+10FFFF and surrogates become U+FFFD. Example:
// 0xE9 is under 0x800, giving bytes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void appendCodePoint(std::string& out, std::uint32_t code) {
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        code = 0xfffd;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

std::optional<Date> settingDate(const std::optional<std::string>& text) {
    // An empty string means no date, the same as a missing value.
    if (!text || text->empty())
        return std::nullopt;
    return parseIsoDate(*text);
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty())
        return std::nullopt;
    // Names are cut to nameLimit characters by firstCharacters.
    return firstCharacters(text, nameLimit);
}

// The host of a URI ("sftp://ann@nas.local:2222/backups" gives "nas.local"); absent without one.
std::optional<std::string> uriHost(std::string_view uri) {
    const std::size_t schemeEnd = uri.find("://");
    // A URI without "://", or with an empty scheme, has no host.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return std::nullopt;
    std::string_view authority = uri.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User info is removed up to the last '@', so a password containing '@' is dropped as well.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // A bracketed IPv6 host keeps its brackets ("[fe80::1]:22" gives "[fe80::1]"). Without a
    // closing bracket, find returns npos and npos + 1 wraps to 0, so the host is empty and the
    // result absent. Other hosts lose their port.
    std::string_view host = authority.starts_with('[')
                                ? authority.substr(0, authority.find(']') + 1)
                                : authority.substr(0, authority.find(':'));
    return nonEmpty(oneLineText(host));
}

// The last component of a folder path, ignoring trailing slashes; "$HOSTNAME" there is the
// machine's name, as Déjà Dup itself expands it.
std::optional<std::string> folderName(std::string_view folder,
                                      const std::optional<std::string>& hostName) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    // Example: "/media/ann/Backups/" gives "Backups". A bare "/" is left whole, and a name without
    // slashes is kept as it is.
    if (const std::size_t slash = folder.rfind('/');
        slash != std::string_view::npos && folder.size() > 1)
        folder.remove_prefix(slash + 1);
    // Without a known host name, the literal "$HOSTNAME" is returned as the name.
    if (folder == "$HOSTNAME" && hostName)
        return hostName;
    return nonEmpty(oneLineText(folder));
}

// A lower-case word, as `destinationKind` holds; absent for anything else.
std::optional<std::string> kindWord(std::string_view backend) {
    // Only lower-case letters, digits, '-' and '_' are accepted, up to 32 characters. "auto" and
    // "google" pass, while "Google" does not.
    if (backend.empty() || backend.size() > 32)
        return std::nullopt;
    for (char c : backend)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::nullopt;
    return std::string(backend);
}

bool isSetUp(const DejaDupSettings& settings) {
    // Set up means a parseable last backup, a parseable last run, or periodic backups switched on.
    return settingDate(settings.lastBackup) || settingDate(settings.lastRun) ||
           settings.periodic.value_or(false);
}

// The date by which two readings are compared: the newer of the last backup and the last run.
std::optional<Date> newest(const DejaDupSettings& settings) {
    const auto backup = settingDate(settings.lastBackup);
    const auto run = settingDate(settings.lastRun);
    if (backup && run)
        return std::max(*backup, *run);
    // Absent when neither date parses.
    return backup ? backup : run;
}

std::optional<std::string> machineHostName(const Machine& mac) {
    const std::optional<std::string> text = readSmallText(mac, "/etc/hostname", 4096);
    if (!text)
        return std::nullopt;
    // Only the first line of /etc/hostname is used, trimmed, and read up to 4096 bytes.
    return nonEmpty(oneLineText(trimmedSpace(std::string_view(*text).substr(0, text->find('\n')))));
}

bool entryExists(const Machine& mac, std::string_view path) {
    // lstat does not follow a final link, so a dangling link still counts as present. Any lstat
    // failure counts as absent.
    struct stat info {};
    return ::lstat(mac.hostPath(path).c_str(), &info) == 0;
}

ToolStatus unreadable(std::string_view note, Date now) {
    ToolStatus status(ToolStatus::Tool::dejaDup, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, false, false, std::nullopt, std::nullopt, true, now);
    status.note = std::string(note);
    return status;
}

// The settings through the machine's gsettings; absent when any call fails or prints something
// that is not a value of the key's type. All calls together take at most twice `timeout`.
std::optional<DejaDupSettings> readGSettings(const Machine& mac, double timeout) {
    using Clock = std::chrono::steady_clock;
    // One shared deadline for all calls. Each call gets the smaller of `timeout` and the time
    // still left.
    const auto deadline = Clock::now() + std::chrono::duration<double>(2 * timeout);
    bool ok = true;
    // Once a call or parse has failed, later keys are not run. Their empty result does not matter,
    // because readGSettings then returns absent.
    auto get = [&](std::string_view schema, std::string_view key) -> std::string {
        if (!ok)
            return {};
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        std::optional<std::string> output =
            runTool(mac, gsettingsPath, {"get", std::string(schema), std::string(key)},
                    std::min(timeout, left));
        if (!output || output->size() > keyfileLimit) {
            ok = false;
            return {};
        }
        return std::move(*output);
    };
    // Records a failed parse in ok and passes the value through unchanged, so one failure among
    // the keys voids the whole reading.
    auto must = [&ok]<typename T>(std::optional<T> value) {
        if (!value)
            ok = false;
        return value;
    };
    DejaDupSettings settings;
    settings.lastBackup = must(gvariantString(get(schemaID, "last-backup")));
    settings.lastRun = must(gvariantString(get(schemaID, "last-run")));
    settings.periodic = must(gvariantBoolean(get(schemaID, "periodic")));
    settings.periodicPeriod = must(gvariantInteger(get(schemaID, "periodic-period")));
    settings.backend = must(gvariantString(get(schemaID, "backend")));
    // The backend-specific key is read only for these three backends and only while every earlier
    // key succeeded.
    if (ok && settings.backend == "local")
        settings.localFolder = must(gvariantString(get("org.gnome.DejaDup.Local", "folder")));
    else if (ok && settings.backend == "remote")
        settings.remoteURI = must(gvariantString(get("org.gnome.DejaDup.Remote", "uri")));
    else if (ok && settings.backend == "drive")
        settings.driveName = must(gvariantString(get("org.gnome.DejaDup.Drive", "name")));
    if (!ok)
        return std::nullopt;
    return settings;
}

// The Flatpak's settings: its keyfile, or the defaults when it has none yet. Absent when the
// keyfile is there but cannot be read (a link, too large, unreadable).
std::optional<DejaDupSettings> readKeyfile(const Machine& mac) {
    const std::string path = dejaDupFlatpakKeyfile(mac);
    struct stat info {};
    // No keyfile, or any lstat failure, gives default settings: every field absent, which
    // dejaDupStatus reports as not set up.
    if (::lstat(mac.hostPath(path).c_str(), &info) != 0)
        return DejaDupSettings{};
    // An empty regular file also means defaults, without reading it.
    if (S_ISREG(info.st_mode) && info.st_size == 0)
        return DejaDupSettings{};
    const std::optional<std::string> text = readSmallText(mac, path, keyfileLimit);
    if (!text)
        return std::nullopt;
    // Parsing itself never fails. Unreadable values only leave their fields absent.
    return parseDejaDupKeyfile(*text);
}

} // namespace

std::string dejaDupFlatpakKeyfile(const Machine& mac) {
    return mac.homePath(".var/app/org.gnome.DejaDup/config/glib-2.0/settings/keyfile");
}

std::optional<std::string> gvariantString(std::string_view text) {
    text = withoutAnnotation(text, "@s");
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"'))
        return std::nullopt;
    const char quote = text.front();
    std::string out;
    std::size_t i = 1;
    for (;;) {
        if (i >= text.size())
            return std::nullopt; // no closing quote
        const char c = text[i++];
        if (c == quote)
            break;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= text.size())
            return std::nullopt;
        const char e = text[i++];
        const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (digits > 0) {
            std::uint32_t code = 0;
            for (std::size_t d = 0; d < digits; ++d) {
                const int value = i < text.size() ? hexValue(text[i]) : -1;
                if (value < 0)
                    return std::nullopt;
                code = code * 16 + static_cast<std::uint32_t>(value);
                ++i;
            }
            appendCodePoint(out, code);
            continue;
        }
        switch (e) {
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        // Any other escaped character, not only \\, \' and \", is kept as that character: \q gives
        // q.
        default:
            out.push_back(e);
            break; // \\, \' and \" stand for themselves
        }
    }
    // Anything other than whitespace after the closing quote rejects the value.
    if (!trimmedSpace(text.substr(i)).empty())
        return std::nullopt;
    return repairedUTF8(out);
}

std::optional<bool> gvariantBoolean(std::string_view text) {
    // Only the exact words "true" and "false" after trimming. "True" or "1" gives absent.
    text = trimmedSpace(text);
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> gvariantInteger(std::string_view text) {
    // The "int32" annotation is optional, and values outside the int32 range are rejected:
    // 3000000000 gives absent.
    const std::optional<std::int64_t> value = decimalInteger(withoutAnnotation(text, "int32"));
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

// Reads line by line. Blank lines, '#' comments and lines without '=' are skipped. A later line
// for the same key replaces the earlier value, even with absent when the new value does not parse.
DejaDupSettings parseDejaDupKeyfile(std::string_view text) {
    DejaDupSettings settings;
    std::string_view group;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = trimmedSpace(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A '[' line without a closing ']' clears the group, so its keys are ignored until the
            // next valid header.
            group = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string_view{};
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmedSpace(line.substr(0, equals));
        // The value is not trimmed here; each gvariant parser trims it.
        const std::string_view value = line.substr(equals + 1);
        if (group == "org/gnome/deja-dup") {
            if (key == "last-backup")
                settings.lastBackup = gvariantString(value);
            else if (key == "last-run")
                settings.lastRun = gvariantString(value);
            else if (key == "periodic")
                settings.periodic = gvariantBoolean(value);
            else if (key == "periodic-period")
                settings.periodicPeriod = gvariantInteger(value);
            else if (key == "backend")
                settings.backend = gvariantString(value);
        } else if (group == "org/gnome/deja-dup/local" && key == "folder") {
            settings.localFolder = gvariantString(value);
        } else if (group == "org/gnome/deja-dup/remote" && key == "uri") {
            settings.remoteURI = gvariantString(value);
        } else if (group == "org/gnome/deja-dup/drive" && key == "name") {
            settings.driveName = gvariantString(value);
        }
    }
    return settings;
}

ToolStatus dejaDupStatus(const DejaDupSettings& settings,
                         const std::optional<std::string>& hostName, Date now) {
    // Not set up gives a no-backups status and ignores every other setting.
    if (!isSetUp(settings)) {
        ToolStatus status(ToolStatus::Tool::dejaDup, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
        status.noBackupsSetUp = true;
        return status;
    }
    // The schema's default backend is "auto"; a keyfile without the key means the same.
    const std::string backend = settings.backend.value_or("auto");
    std::optional<std::string> name;
    // For backends without a case below, such as "auto", the kind is the backend word itself and
    // the name stays absent.
    std::optional<std::string> kind = kindWord(backend);
    if (backend == "google") {
        name = "Google Drive";
    } else if (backend == "microsoft") {
        name = "OneDrive";
    } else if (backend == "remote") {
        // Only the URI's host names a remote destination; an unparseable URI leaves the name
        // absent.
        name = uriHost(settings.remoteURI.value_or(""));
        kind = "remote";
    } else if (backend == "local") {
        // The schema's default folder is "$HOSTNAME".
        name = folderName(settings.localFolder.value_or("$HOSTNAME"), hostName);
        kind = "local";
    } else if (backend == "drive") {
        name = nonEmpty(oneLineText(settings.driveName.value_or("")));
        kind = "local";
    }

    // An unscheduled setup is passed as a warning with its reason, even when it has backed up
    // recently.
    const bool scheduled = settings.periodic.value_or(false);
    const std::optional<Date> lastBackup = settingDate(settings.lastBackup);
    std::optional<std::string> reason;
    if (!scheduled)
        reason = "set to back up only when you click Back Up Now.";
    ToolStatus status(ToolStatus::Tool::dejaDup, std::move(name), std::nullopt, lastBackup,
                      newest(settings), false, !scheduled, std::move(reason), std::nullopt, false,
                      now);
    status.destinationKind = std::move(kind);
    // The schema's default period is seven days.
    const std::int64_t period = settings.periodicPeriod.value_or(7);
    if (scheduled && period > 0 && period <= longestPeriod)
        status.interval = period * 86400;
    return status;
}

std::optional<std::vector<ToolStatus>> readDejaDup(const Machine& mac, Date now, double timeout) {
    // A packaged install needs both the schema file and the gsettings tool. A Flatpak install is
    // indicated by its keyfile or by a system-wide or per-user app directory.
    const bool packaged = entryExists(mac, dejaDupSchema) && entryExists(mac, gsettingsPath);
    const bool flatpak =
        entryExists(mac, dejaDupFlatpakKeyfile(mac)) ||
        entryExists(mac, "/var/lib/flatpak/app/" + std::string(flatpakApp)) ||
        entryExists(mac, mac.homePath(".local/share/flatpak/app/" + std::string(flatpakApp)));
    if (!packaged && !flatpak)
        return std::nullopt;

    // Each source is read only when its install was detected, so gsettings never runs for a
    // Flatpak-only machine.
    const std::optional<DejaDupSettings> fromGSettings =
        packaged ? readGSettings(mac, timeout) : std::nullopt;
    const std::optional<DejaDupSettings> fromKeyfile = flatpak ? readKeyfile(mac) : std::nullopt;

    const DejaDupSettings* chosen = nullptr;
    if (fromGSettings && fromKeyfile) {
        // Both installed: the one that backed up last is the one in use.
        const auto packagedDate = newest(*fromGSettings);
        const auto flatpakDate = newest(*fromKeyfile);
        // A dated Flatpak wins when the packaged settings have no date or an older one; equal
        // dates keep the packaged settings. When the Flatpak has no date, it wins only if the
        // packaged settings have none either, the Flatpak is set up and the packaged install is
        // not.
        const bool flatpakWins =
            flatpakDate ? !packagedDate || *flatpakDate > *packagedDate
                        : !packagedDate && isSetUp(*fromKeyfile) && !isSetUp(*fromGSettings);
        chosen = flatpakWins ? &*fromKeyfile : &*fromGSettings;
    } else if (fromGSettings) {
        chosen = &*fromGSettings;
    } else if (fromKeyfile && (!packaged || isSetUp(*fromKeyfile))) {
        // A Flatpak that was never set up says nothing when the packaged settings failed.
        chosen = &*fromKeyfile;
    }
    // Nothing usable: the gsettings note whenever a packaged install was detected, otherwise the
    // keyfile note.
    if (!chosen)
        return std::vector<ToolStatus>{unreadable(packaged ? noteGSettings : noteKeyfile, now)};
    // The host name is read only here, for expanding "$HOSTNAME" in a local folder.
    return std::vector<ToolStatus>{dejaDupStatus(*chosen, machineHostName(mac), now)};
}

} // namespace quorvane
