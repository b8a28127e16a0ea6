#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Déjà Dup on a Linux computer, one job: its GSettings (schema "org.gnome.DejaDup"), read with the
// machine's gsettings tool, or the Flatpak's keyfile. Déjà Dup keeps no record of failed runs
// there, so the status tells when the last backup completed and whether backups are scheduled.

inline constexpr std::string_view gsettingsPath = "/usr/bin/gsettings";
// Installed with the distribution's package; its presence says Déjà Dup is installed.
inline constexpr std::string_view dejaDupSchema =
    "/usr/share/glib-2.0/schemas/org.gnome.DejaDup.gschema.xml";
// Seconds each gsettings call may take.
inline constexpr double dejaDupTimeout = 5.0;

// home + "/.var/app/org.gnome.DejaDup/config/glib-2.0/settings/keyfile"
std::string dejaDupFlatpakKeyfile(const Machine& mac);

// The settings the status is made of, as Déjà Dup stores them (absent when not read).
struct DejaDupSettings {
    std::optional<std::string> lastBackup;      // ISO 8601, the last completed backup
    std::optional<std::string> lastRun;         // ISO 8601, the last successful run of any kind
    std::optional<bool> periodic;               // scheduled backups are on
    std::optional<std::int64_t> periodicPeriod; // days between scheduled backups
    std::optional<std::string> backend;     // "local", "remote", "drive", "google", "microsoft"...
    std::optional<std::string> localFolder; // org.gnome.DejaDup.Local folder
    std::optional<std::string> remoteURI;   // org.gnome.DejaDup.Remote uri
    std::optional<std::string> driveName;   // org.gnome.DejaDup.Drive name

    bool operator==(const DejaDupSettings&) const = default;
};

// GVariant text, as gsettings prints a value and the keyfile stores it: a string in single or
// double quotes with GVariant's escapes (an optional "@s" annotation before it), "true"/"false",
// a decimal integer (optionally annotated "int32"). Absent for anything else, including text
// after the value. Text is repaired to valid UTF-8.
std::optional<std::string> gvariantString(std::string_view text);
std::optional<bool> gvariantBoolean(std::string_view text);
std::optional<std::int64_t> gvariantInteger(std::string_view text);

// The settings in a GSettings keyfile (groups "[org/gnome/deja-dup]" and its "local", "remote"
// and "drive" children). A key whose value is not valid GVariant text of its type stays absent.
DejaDupSettings parseDejaDupKeyfile(std::string_view text);

// The one status of these settings. `hostName` stands for "$HOSTNAME" in a local folder's name.
ToolStatus dejaDupStatus(const DejaDupSettings& settings,
                         const std::optional<std::string>& hostName, Date now);

// Absent when Déjà Dup is not installed: neither its schema with a gsettings tool, nor the
// Flatpak (its keyfile, or the app under a Flatpak installation). When both the packaged and the
// Flatpak Déjà Dup have settings, the one with the newer backup counts. Settings that cannot be
// read give one unreadable status with a note.
std::optional<std::vector<ToolStatus>> readDejaDup(const Machine& mac, Date now,
                                                   double timeout = dejaDupTimeout);

} // namespace quorvane
