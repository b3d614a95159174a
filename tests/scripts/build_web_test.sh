#!/usr/bin/env bash
# The page's build step (scripts/build-web.sh) on a copy of a small page, with a stand-in npm
# that notes its calls: it builds on a fresh clone, skips an unchanged page, builds again when a
# source, the lock file or a build setting changes, and after a checkout that only gave a source
# a newer time leaves no source newer than the output (the build's staleness check). A start with
# nothing changed reads no file's contents.
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/scripts" "$work/web/src" "$work/bin"
cp "$scripts/build-web.sh" "$scripts/install-deps.sh" "$work/scripts/"
cd "$work/web"
echo '<!doctype html>' > index.html
echo 'export default {};' > vite.config.ts
echo '{}' > tsconfig.json
echo '{"name":"page"}' > package.json
echo '{"lockfileVersion":3}' > package-lock.json
echo 'export const a = 1;' > src/main.ts
cat > "$work/bin/npm" <<'STUB'
#!/bin/sh
echo "npm $*" >> "$NPM_LOG"
case "$1" in
  ci) mkdir -p node_modules ;;
  run) mkdir -p dist/assets && echo built > dist/index.html && echo js > dist/assets/main.js ;;
esac
STUB
# sha256sum notes its calls: it reads the contents.
cat > "$work/bin/sha256sum" <<STUB
#!/bin/sh
echo sha256sum >> "\$NPM_LOG"
exec $(command -v sha256sum) "\$@"
STUB
chmod +x "$work/bin/npm" "$work/bin/sha256sum"
export PATH="$work/bin:$PATH" NPM_LOG="$work/npm.log"

builds() { grep -c "^npm run build" "$NPM_LOG" 2>/dev/null || true; }
digests() { grep -c "^sha256sum" "$NPM_LOG" 2>/dev/null || true; }
step() { bash "$work/scripts/build-web.sh" > "$work/out" 2>&1 || fail "build-web failed: $(cat "$work/out")"; }
newer_than_output() {
  local oldest
  oldest=$(find dist -type f -printf '%T@ %p\n' | sort -n | head -n 1 | cut -d' ' -f2-)
  find src index.html vite.config.ts package-lock.json -type f -newer "$oldest" -print -quit
}

step
[ "$(builds)" -eq 1 ] || fail "a fresh clone was not built"
grep -q "^npm ci" "$NPM_LOG" || fail "a fresh clone got no npm ci"
read_before=$(digests)
step
[ "$(builds)" -eq 1 ] || fail "an unchanged page was built again"
[ "$(digests)" -eq "$read_before" ] || fail "an unchanged page had its files read"

sleep 1.1  # file times of a second apart, on any file system
echo 'export const a = 2;' > src/main.ts
step
[ "$(builds)" -eq 2 ] || fail "a changed source was not built"
echo '{"name":"page","version":"2"}' > package.json
step
[ "$(builds)" -eq 3 ] || fail "a changed build setting was not built"

# A checkout that rewrote a source with the same text.
sleep 1.1
cp src/main.ts "$work/main.ts" && cp "$work/main.ts" src/main.ts
step
[ "$(builds)" -eq 3 ] || fail "a source with a new time but the same text was built again"
[ -z "$(newer_than_output)" ] || fail "$(newer_than_output) is newer than the output; the build would refuse it"
read_before=$(digests)
step
[ "$(digests)" -eq "$read_before" ] || fail "the page was read again after its output was brought up to date"

# Changes that keep a file's time: other text of another length given the former time, and a
# source removed. A removed output builds again too.
cp -p src/main.ts "$work/main.ts"
echo 'export const a = 20;' > src/main.ts
touch -r "$work/main.ts" src/main.ts
step
[ "$(builds)" -eq 4 ] || fail "a source changed under its former time was not built"
echo 'export const b = 1;' > src/extra.ts
step
[ "$(builds)" -eq 5 ] || fail "a new source was not built"
rm src/extra.ts
step
[ "$(builds)" -eq 6 ] || fail "a removed source was not built"
rm dist/assets/main.js
step
[ "$(builds)" -eq 7 ] || fail "a removed output file was not built again"

# A new npm ci (node_modules made anew) builds again.
rm -rf node_modules
step
[ "$(builds)" -eq 8 ] || fail "the page was not built after a new npm ci"
echo "PASS"
