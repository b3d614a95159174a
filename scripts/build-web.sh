#!/usr/bin/env bash
# Builds the page (web/) into web/dist, which the desktop program embeds, when it is out of date:
# npm ci when the lock file is newer than node_modules, then the page's build when its sources,
# its lock file or its build settings changed since web/dist was built, or web/dist itself did.
# What was built from is kept as a digest of those files' contents (web/node_modules/.cache/, so
# a fresh clone or a new npm ci always builds). CMake refuses a missing or stale dist.
set -euo pipefail
# Shell built-ins wherever the page is up to date: a start with nothing changed runs one process.
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
[[ $here = /* ]] || here=$PWD/$here
cd "$here/../web"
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
cache=node_modules/.cache
stamp=$cache/tidewell-page-inputs
# Names, sizes and times of the inputs and of web/dist at the last look, so a start with nothing
# changed reads no file's contents: the digest is taken only when one of them differs.
seen=$cache/tidewell-page-files
files() { find "$@" -type f -printf '%p %s %T@\n' 2>/dev/null || true; }
digest() { find "${inputs[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1; }
# Taken before building, so a source saved during the build is seen as changed next time.
now=$(files "${inputs[@]}" dist)
inputs_now=${now%%$'\n'dist/*}
before=
[ ! -f "$seen" ] || IFS= read -r -d '' before < "$seen" || true
remember() { printf '%s\n%s' "$inputs_now" "$(files dist)" > "$seen"; }

if [ -f dist/index.html ] && [ -f "$stamp" ]; then
  if [ "$now" = "$before" ]; then
    echo "build-web: web/dist is up to date"
    exit 0
  fi
  if [ -n "$before" ] && [ "${now#"$inputs_now"}" != "${before#"${before%%$'\n'dist/*}"}" ]; then
    echo "build-web: web/dist changed since it was built"
  elif [ "$(cat "$stamp")" = "$(digest)" ]; then
    # Built from these very contents. A checkout may still have given a source a newer time than
    # the build output, which the build's staleness check goes by: the output is touched then, and
    # only then, so an unchanged page is not embedded again.
    oldest=$(find dist -type f -printf '%T@ %p\n' | sort -n | head -n 1 | cut -d' ' -f2-)
    if [ -n "$(find "${inputs[@]}" -type f -newer "$oldest" -print -quit)" ]; then
      find dist -type f -exec touch {} +
    fi
    remember
    echo "build-web: web/dist is up to date"
    exit 0
  fi
fi
built_from=$(digest)
npm run build
mkdir -p "$cache"
echo "$built_from" > "$stamp"
remember
