#!/bin/sh
# The floor for the printout of the sample Mac: the same tool runs and file reads, done by a shell
# script with nothing else. bench/print-status.sh times the printout against it.
# Usage: bench/print-status-floor.sh MAC_ROOT
mac=$1
"$mac/usr/bin/tmutil" destinationinfo -X >/dev/null
"$mac/Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc" --history -c -d >/dev/null
"$mac/Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc" --print-schedules -c -d >/dev/null
"$mac/Applications/Arq.app/Contents/Resources/arqc" stats >/dev/null
"$mac/usr/bin/tmutil" status -X >/dev/null
cat "$mac/Library/Preferences/com.apple.TimeMachine.plist" \
  "$mac/Library/Backblaze.bzpkg/bzdata/bzinfo.xml" \
  "$mac/Library/Backblaze.bzpkg/bzdata/bzreports/bzstat_lastbackupcompleted.xml" \
  "$mac/Library/Backblaze.bzpkg/bzdata/bzreports/bzstat_remainingbackup.xml" \
  "$mac/Library/Backblaze.bzpkg/bzdata/pauseinfo.xml" \
  "$mac/Users/ann/Library/Application Support/Duplicati/Duplicati-server.sqlite" \
  "$mac/Users/ann/Library/Application Support/Vorta/settings.db" >/dev/null
