#!/usr/bin/env bash
# Builds the page (web/) into web/dist, which the desktop program embeds, when it is out of date:
# npm ci when the lock file is newer than node_modules, then the page's build when its sources,
# its lock file or its build settings changed since web/dist was built. What was built from is
# kept as a digest of those files' contents (web/node_modules/.cache/tidewell-page-inputs, so a
# fresh clone or a new npm ci always builds). CMake refuses a missing or stale dist.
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

# The page's inputs: what the build reads besides node_modules.
inputs=(src index.html vite.config.ts tsconfig.json package.json package-lock.json)
digest=$(find "${inputs[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
stamp=node_modules/.cache/tidewell-page-inputs

if [ -f dist/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ]; then
  # Built from these very contents. A checkout may still have given a source a newer time than
  # the build output, which the build's staleness check goes by: the output is touched then, and
  # only then, so an unchanged page is not embedded again.
  oldest=$(find dist -type f -printf '%T@ %p\n' | sort -n | head -n 1 | cut -d' ' -f2-)
  if [ -n "$(find "${inputs[@]}" -type f -newer "$oldest" -print -quit)" ]; then
    find dist -type f -exec touch {} +
  fi
  echo "build-web: web/dist is up to date"
  exit 0
fi
npm run build
mkdir -p "$(dirname "$stamp")"
echo "$digest" > "$stamp"
