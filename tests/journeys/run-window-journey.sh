#!/usr/bin/env bash
# Plays one journey in the real window on a private X server and D-Bus session, over a fresh
# data folder (or the one in JOURNEY_DATA, so that a second journey finds what the first left).
# Screenshots land in journey-shots/<journey name>/ under the working directory.
set -euo pipefail
runner=$1
journey=$2
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$journey" .js)
data=${JOURNEY_DATA:-$(mktemp -d)}
shots=$PWD/journey-shots/window-$name
# Keep the user's own keyring, config and cache out of it.
export XDG_CONFIG_HOME=$data/config XDG_CACHE_HOME=$data/cache
exec bash "$here/../desktop/run-in-session.sh" "$runner" --data "$data/share" --journey "$journey" \
  --driver "$here/driver.js" --shots "$shots"
