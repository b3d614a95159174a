#!/usr/bin/env bash
# Builds the page (web/) into web/dist, which the desktop program embeds: npm ci when the lock
# file is newer than node_modules, then the page's build. CMake refuses a missing or stale dist.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
web=$(cd "$here/../web" && pwd)
cd "$web"
if ! command -v npm >/dev/null; then
  echo "build-web: npm is missing; installing Debian's nodejs and npm"
  "$here/install-deps.sh" --packages nodejs npm
fi
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi
npm run build
