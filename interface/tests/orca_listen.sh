#!/bin/sh
# Runs Debian's orca screen reader for a test: speech goes to
# speech-dispatcher's dummy output module, and what orca says is in its debug
# log (lines "SPEECH OUTPUT: '...'"). Orca writes the log through a terminal,
# which it flushes at every line, and script(1) copies it to LOG as it comes.
# Usage: orca_listen.sh LOG FOLDER   (FOLDER holds orca's and speechd's settings)
set -e
log=$1
folder=$2
mkdir -p "$folder/config/speech-dispatcher" "$folder/orca" "$folder/home"
cat > "$folder/config/speech-dispatcher/speechd.conf" <<CONF
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
CONF
export XDG_CONFIG_HOME="$folder/config" HOME="$folder/home"
# One orca per user: orca --replace kills every other orca of the user, and
# without it orca will not start beside one. Runs of this script take turns.
exec flock "${TMPDIR:-/tmp}/tavrin-orca-$(id -u).lock" script --quiet --flush --return --command \
  "orca --debug-file=/dev/stdout --user-prefs='$folder/orca'" "$log"
