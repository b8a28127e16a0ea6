#!/bin/sh
# make-sample-linux.sh SOURCE TARGET
#
# Copies the static parts of the sample Linux machine (SOURCE, examples/sample-linux) to TARGET
# and writes what carries dates, relative to the moment it runs, in the formats the tools write:
# Timeshift's daily snapshots on the backup disk (the newest yesterday), Déjà Dup's GSettings (a
# weekly backup last made 9 days ago), the systemd units and journal of a daily restic job whose
# last run failed on a locked repository, and Vorta's runs (27 and 3 hours ago). The fake
# gsettings, systemctl and journalctl print what is written here; see
# usr/share/sample-tools/README in the sample.
set -eu
[ $# -eq 2 ] || { echo "usage: make-sample-linux.sh SOURCE TARGET" >&2; exit 2; }
source=$1
target=$2
here=$(cd "$(dirname "$0")" && pwd)
marker=.sample-linux
[ -d "$source" ] || { echo "make-sample-linux: $source is not a folder" >&2; exit 1; }
# Replace only a sample made earlier; never delete a folder this script did not make.
if [ -e "$target" ]; then
    if [ -n "$(ls -A "$target")" ] && [ ! -e "$target/$marker" ]; then
        echo "make-sample-linux: $target exists and is not a sample Linux machine; not replacing it" >&2
        exit 1
    fi
    rm -rf "$target"
fi
mkdir -p "$(dirname "$target")"
# Links are copied as links (the machine's own /etc/os-release, /etc/mtab and disk links).
cp -R -P "$source" "$target"
# Folders 0755 and files 0644 (0755 when executable), so the fake tools pass the trust check
# whatever the umask or checkout left on the sources.
find "$target" -type d -exec chmod 755 {} +
find "$target" -type f -perm -u+x -exec chmod 755 {} +
find "$target" -type f ! -perm -u+x -exec chmod 644 {} +
echo "made by make-sample-linux.sh" >"$target/$marker"

now=$(date +%s)
# Unix seconds of a wall-clock time DAYS days before today in the local time zone.
localTime() { date -d "$(date -d "-$1 days" +%F) $2" +%s; }
tools="$target/usr/share/sample-tools"
mkdir -p "$tools"

# Timeshift: a daily snapshot each morning for five days, the newest yesterday, on the backup
# disk mounted at /media/ann/Backups (the device of backup_device_uuid in timeshift.json).
snapshots="$target/media/ann/Backups/timeshift/snapshots"
for day in 5 4 3 2 1; do
    created=$(localTime "$day" 09:14:02)
    folder="$snapshots/$(date -d "@$created" +%Y-%m-%d_%H-%M-%S)"
    mkdir -p "$folder/localhost"
    cat >"$folder/info.json" <<JSON
{
  "created" : "$created",
  "sys-uuid" : "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",
  "sys-distro" : "Debian GNU/Linux 12 (bookworm)",
  "app-version" : "22.11.2",
  "file_count" : "$((412000 + day * 137))",
  "tags" : "D",
  "comments" : ""
}
JSON
    printf '%s\n' "+ /etc/**" "- /home/ann/**" "- /root/**" "- /media/**" "- /proc/*" "- /sys/*" \
        "- /run/*" "- /tmp/*" >"$folder/exclude.list"
    : >"$folder/rsync-log"
done

# Déjà Dup: what `gsettings list-recursively` prints for its schemas (values set with the real
# gsettings over Déjà Dup's own schema), backed up to a folder on the same disk 9 days ago.
mkdir -p "$target/media/ann/Backups/deja-dup"
last=$(TZ=UTC date -d "@$((now - 9 * 86400))" +%Y-%m-%dT%H:%M:%S.482913Z)
cat >"$tools/gsettings.txt" <<GSETTINGS
org.gnome.DejaDup allow-metered false
org.gnome.DejaDup backend 'local'
org.gnome.DejaDup custom-tool-setup ''
org.gnome.DejaDup custom-tool-teardown ''
org.gnome.DejaDup custom-tool-wrapper ''
org.gnome.DejaDup delete-after 0
org.gnome.DejaDup exclude-list ['\$TRASH', '\$DOWNLOAD']
org.gnome.DejaDup full-backup-period 90
org.gnome.DejaDup include-list ['\$HOME']
org.gnome.DejaDup last-backup '$last'
org.gnome.DejaDup last-restore ''
org.gnome.DejaDup last-run '$last'
org.gnome.DejaDup nag-check ''
org.gnome.DejaDup periodic true
org.gnome.DejaDup periodic-period 7
org.gnome.DejaDup prompt-check ''
org.gnome.DejaDup tool 'duplicity'
org.gnome.DejaDup window-fullscreened false
org.gnome.DejaDup window-height 500
org.gnome.DejaDup window-maximized false
org.gnome.DejaDup window-width 700
org.gnome.DejaDup.Drive folder '\$HOSTNAME'
org.gnome.DejaDup.Drive icon ''
org.gnome.DejaDup.Drive name ''
org.gnome.DejaDup.Drive uuid ''
org.gnome.DejaDup.Google folder '\$HOSTNAME'
org.gnome.DejaDup.Local folder '/media/ann/Backups/deja-dup'
org.gnome.DejaDup.Microsoft folder '\$HOSTNAME'
org.gnome.DejaDup.Remote folder '\$HOSTNAME'
org.gnome.DejaDup.Remote uri ''
GSETTINGS

# restic, run daily at 03:00 by restic-backup.timer: fine the two mornings before, and this
# morning's run (yesterday's when it is not yet 03:10) failed on a repository locked by another
# restic.
failedRun=$(localTime 0 03:00:00)
[ "$failedRun" -le $((now - 600)) ] || failedRun=$(localTime 1 03:00:00)
boot=$((failedRun - 4 * 86400 - 5 * 3600))
systemd="$tools/systemd"
mkdir -p "$systemd/system/show" "$systemd/user/show"
printf '%s\n' "restic-backup.service loaded failed failed Restic backup of /home" \
    "restic-backup.timer loaded active waiting Daily restic backup" >"$systemd/system/units"
printf '%s\n' "restic-backup.service static -" "restic-backup.timer enabled enabled" \
    >"$systemd/system/unit-files"
: >"$systemd/user/units"
: >"$systemd/user/unit-files"
start=$((failedRun * 1000000 + 4127))
exit=$((start + 2916455))
monotonic() { echo $(($1 - boot * 1000000)); }
argv="/usr/bin/restic backup --verbose --exclude-caches /home"
cat >"$systemd/system/show/restic-backup.service" <<SHOW
Type=oneshot
ExitType=main
Restart=no
NotifyAccess=none
RestartUSec=100ms
TimeoutStartUSec=infinity
TimeoutStopUSec=1min 30s
RuntimeMaxUSec=infinity
WatchdogUSec=0
Result=exit-code
UID=[not set]
GID=[not set]
NRestarts=0
ExecMainStartTimestamp=@@$start
ExecMainStartTimestampMonotonic=$(monotonic "$start")
ExecMainExitTimestamp=@@$exit
ExecMainExitTimestampMonotonic=$(monotonic "$exit")
ExecMainPID=5120
ExecMainCode=1
ExecMainStatus=1
ExecStart={ path=/usr/bin/restic ; argv[]=$argv ; ignore_errors=no ; start_time=[@@$start] ; stop_time=[@@$exit] ; pid=5120 ; code=exited ; status=1 }
ExecStartEx={ path=/usr/bin/restic ; argv[]=$argv ; flags= ; start_time=[@@$start] ; stop_time=[@@$exit] ; pid=5120 ; code=exited ; status=1 }
Slice=system.slice
EnvironmentFiles=/etc/restic/backup.env (ignore_errors=no)
Id=restic-backup.service
Names=restic-backup.service
Requires=system.slice sysinit.target
Wants=network-online.target
Conflicts=shutdown.target
Before=shutdown.target
After=network-online.target systemd-journald.socket system.slice sysinit.target basic.target
TriggeredBy=restic-backup.timer
Description=Restic backup of /home
LoadState=loaded
ActiveState=failed
FreezerState=running
SubState=failed
FragmentPath=/etc/systemd/system/restic-backup.service
UnitFileState=static
UnitFilePreset=enabled
StateChangeTimestamp=@@$exit
StateChangeTimestampMonotonic=$(monotonic "$exit")
InactiveExitTimestamp=@@$start
InactiveExitTimestampMonotonic=$(monotonic "$start")
ActiveEnterTimestamp=
ActiveEnterTimestampMonotonic=0
ActiveExitTimestamp=
ActiveExitTimestampMonotonic=0
InactiveEnterTimestamp=@@$exit
InactiveEnterTimestampMonotonic=$(monotonic "$exit")
CanStart=yes
CanStop=yes
CanReload=no
Transient=no
InvocationID=3e0c6a5f9b2d4e71a8c4f1d2e3b4a596
SHOW
next=$(((failedRun + 86400) * 1000000))
cat >"$systemd/system/show/restic-backup.timer" <<SHOW
Unit=restic-backup.service
TimersCalendar={ OnCalendar=*-*-* 03:00:00 ; next_elapse=@@$next }
OnClockChange=no
OnTimezoneChange=no
NextElapseUSecRealtime=@@$next
NextElapseUSecMonotonic=0
LastTriggerUSec=@@$((failedRun * 1000000 + 1266))
LastTriggerUSecMonotonic=$(monotonic $((failedRun * 1000000 + 1266)))
Result=success
AccuracyUSec=1min
RandomizedDelayUSec=0
FixedRandomDelay=no
Persistent=yes
WakeSystem=no
RemainAfterElapse=yes
Id=restic-backup.timer
Names=restic-backup.timer
Requires=sysinit.target
WantedBy=timers.target
Conflicts=shutdown.target
Before=shutdown.target timers.target restic-backup.service
After=time-set.target sysinit.target time-sync.target
Triggers=restic-backup.service
Description=Daily restic backup
LoadState=loaded
ActiveState=active
FreezerState=running
SubState=waiting
FragmentPath=/etc/systemd/system/restic-backup.timer
UnitFileState=enabled
UnitFilePreset=enabled
ActiveEnterTimestamp=@@$((boot * 1000000 + 9137000))
ActiveEnterTimestampMonotonic=9137000
CanStart=yes
CanStop=yes
Transient=no
SHOW

# The journal, as `journalctl -o json` prints it: systemd's own messages (with the catalog's
# message IDs for a start job, a unit that succeeded, a process that exited, a unit that failed
# and a start job that failed) around what restic wrote.
journal="$tools/journal"
mkdir -p "$journal/system" "$journal/user"
bootID=8d1f3c5a7e9b4d2f8a6c4e2b0d9f7a5c
machineID=4b6d8f0a2c4e4a6c8e0a2c4e6a8c0e2a
sequence=1843
entry() { # MICROSECONDS FIELDS...: one entry, its cursor and common fields first
    at=$1
    shift
    sequence=$((sequence + 1))
    fields=""
    for field in "$@"; do fields="$fields,$field"; done
    printf '{"__CURSOR":"s=5c0e1a7f3b9d4c2e8f6a4b2c0e8d6f4a;i=%x;b=%s;m=%x;t=%x;x=%x","__REALTIME_TIMESTAMP":"%s","__MONOTONIC_TIMESTAMP":"%s","_BOOT_ID":"%s","_MACHINE_ID":"%s","_HOSTNAME":"ann-laptop"%s}\n' \
        "$sequence" "$bootID" "$(monotonic "$at")" "$at" "$((at % 99991 + sequence))" "$at" \
        "$(monotonic "$at")" "$bootID" "$machineID" "$fields"
}
systemdEntry() { # MICROSECONDS PRIORITY MESSAGE FIELDS...: a message of the service manager
    at=$1 priority=$2 message=$3
    shift 3
    entry "$at" "\"PRIORITY\":\"$priority\"" '"SYSLOG_FACILITY":"3"' '"SYSLOG_IDENTIFIER":"systemd"' \
        '"_PID":"1"' '"_UID":"0"' '"_GID":"0"' '"_COMM":"systemd"' \
        '"_EXE":"/usr/lib/systemd/systemd"' '"_CMDLINE":"/sbin/init"' \
        '"_CAP_EFFECTIVE":"1ffffffffff"' '"_SYSTEMD_CGROUP":"/init.scope"' \
        '"_SYSTEMD_UNIT":"init.scope"' '"_SYSTEMD_SLICE":"-.slice"' '"_TRANSPORT":"journal"' \
        "\"MESSAGE\":\"$message\"" '"UNIT":"restic-backup.service"' "$@"
}
resticEntry() { # MICROSECONDS PID INVOCATION MESSAGE: a line restic wrote
    entry "$1" '"PRIORITY":"6"' '"SYSLOG_FACILITY":"3"' '"SYSLOG_IDENTIFIER":"restic"' \
        "\"_PID\":\"$2\"" '"_UID":"0"' '"_GID":"0"' '"_COMM":"restic"' '"_EXE":"/usr/bin/restic"' \
        "\"_CMDLINE\":\"$argv\"" '"_CAP_EFFECTIVE":"1ffffffffff"' \
        '"_SYSTEMD_CGROUP":"/system.slice/restic-backup.service"' \
        '"_SYSTEMD_UNIT":"restic-backup.service"' '"_SYSTEMD_SLICE":"system.slice"' \
        "\"_SYSTEMD_INVOCATION_ID\":\"$3\"" '"_TRANSPORT":"stdout"' "\"MESSAGE\":\"$4\""
}
{
    for day in 2 1; do
        at=$(((failedRun - day * 86400) * 1000000 + 3911))
        pid=$((5120 - day * 37))
        invocation="7f2a${day}c9e1b3d5f7a9c2e4b6d8f0a1c3e5"
        snapshot=$(printf '%08x' $((at % 4294967291)))
        systemdEntry "$at" 6 "Starting restic-backup.service - Restic backup of /home..." \
            '"CODE_FILE":"src/core/job.c"' '"CODE_LINE":"581"' '"CODE_FUNC":"job_emit_start_message"' \
            '"MESSAGE_ID":"7d4958e842da4a758f6c1cdc7b36dcc5"' '"JOB_TYPE":"start"' \
            "\"JOB_ID\":\"$((2200 + day))\"" "\"INVOCATION_ID\":\"$invocation\""
        resticEntry $((at + 402113)) "$pid" "$invocation" "open repository"
        resticEntry $((at + 1204877)) "$pid" "$invocation" "using parent snapshot 1c9e4a27"
        resticEntry $((at + 1209312)) "$pid" "$invocation" "start scan on [/home]"
        resticEntry $((at + 1209410)) "$pid" "$invocation" "start backup on [/home]"
        resticEntry $((at + 41733508)) "$pid" "$invocation" "Files:          38 new,   112 changed, 51873 unmodified"
        resticEntry $((at + 41733611)) "$pid" "$invocation" "Dirs:            4 new,    61 changed,  7210 unmodified"
        resticEntry $((at + 41733702)) "$pid" "$invocation" "Added to the repository: 48.213 MiB (17.902 MiB stored)"
        resticEntry $((at + 41733800)) "$pid" "$invocation" "processed 52023 files, 38.412 GiB in 0:40"
        resticEntry $((at + 41734015)) "$pid" "$invocation" "snapshot $snapshot saved"
        systemdEntry $((at + 41790552)) 6 "restic-backup.service: Deactivated successfully." \
            '"CODE_FILE":"src/core/unit.c"' '"CODE_LINE":"5838"' '"CODE_FUNC":"unit_log_success"' \
            '"MESSAGE_ID":"7ad2d189f7e94e70a38c781354912448"' "\"INVOCATION_ID\":\"$invocation\""
        systemdEntry $((at + 41791003)) 6 "Finished restic-backup.service - Restic backup of /home." \
            '"CODE_FILE":"src/core/job.c"' '"CODE_LINE":"581"' '"CODE_FUNC":"job_emit_done_message"' \
            '"MESSAGE_ID":"39f53479d3a045ac8e11786248231fbf"' '"JOB_TYPE":"start"' '"JOB_RESULT":"done"' \
            "\"JOB_ID\":\"$((2200 + day))\"" "\"INVOCATION_ID\":\"$invocation\""
    done
    invocation=3e0c6a5f9b2d4e71a8c4f1d2e3b4a596
    systemdEntry "$start" 6 "Starting restic-backup.service - Restic backup of /home..." \
        '"CODE_FILE":"src/core/job.c"' '"CODE_LINE":"581"' '"CODE_FUNC":"job_emit_start_message"' \
        '"MESSAGE_ID":"7d4958e842da4a758f6c1cdc7b36dcc5"' '"JOB_TYPE":"start"' '"JOB_ID":"2203"' \
        "\"INVOCATION_ID\":\"$invocation\""
    resticEntry $((start + 398021)) 5120 "$invocation" "open repository"
    resticEntry $((exit - 1204)) 5120 "$invocation" \
        "Fatal: unable to create lock in backend: repository is already locked by PID 4242 on ann-laptop by ann (UID 1000, GID 1000)"
    systemdEntry $((exit + 1311)) 6 "restic-backup.service: Main process exited, code=exited, status=1/FAILURE" \
        '"CODE_FILE":"src/core/service.c"' '"CODE_LINE":"3319"' '"CODE_FUNC":"service_sigchld_event"' \
        '"MESSAGE_ID":"98e322203f7a4ed290d09fe03c09fe15"' '"EXIT_CODE":"exited"' '"EXIT_STATUS":"1"' \
        "\"INVOCATION_ID\":\"$invocation\""
    systemdEntry $((exit + 1502)) 4 "restic-backup.service: Failed with result 'exit-code'." \
        '"CODE_FILE":"src/core/unit.c"' '"CODE_LINE":"5826"' \
        '"CODE_FUNC":"unit_log_failure"' '"MESSAGE_ID":"d9b373ed55a64feb8242e02dbe79a49c"' \
        '"UNIT_RESULT":"exit-code"' "\"INVOCATION_ID\":\"$invocation\""
    systemdEntry $((exit + 2160)) 3 "Failed to start restic-backup.service - Restic backup of /home." \
        '"CODE_FILE":"src/core/job.c"' '"CODE_LINE":"581"' \
        '"CODE_FUNC":"job_emit_done_message"' '"MESSAGE_ID":"be02cf6855d2428ba40df7e9d022f03d"' \
        '"JOB_TYPE":"start"' '"JOB_RESULT":"failed"' '"JOB_ID":"2203"' \
        "\"INVOCATION_ID\":\"$invocation\""
} >"$journal/system/restic-backup.service.json"

# Vorta: the same dating as the sample Mac's (two runs, 27 and 3 hours ago, each with its
# archive), in the local time Vorta writes.
sqlite3 "$target/home/ann/.local/share/Vorta/settings.db" <"$here/sample-dates/vorta.sql"
