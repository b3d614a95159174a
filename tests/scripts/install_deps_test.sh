#!/usr/bin/env bash
# The project's package installation against stand-ins for dpkg-query, apt-cache and apt-get: the
# run command's lists hold none of the tests' servers or tools, an installation that would remove
# a package installs nothing and names the package, and apt-get never runs without --no-remove.
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Stand-ins: nothing is installed; apt-get notes each call and, when asked to simulate, answers
# with the lines of $SIMULATION.
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat > "$work/bin/apt-cache" <<'STUB'
#!/bin/sh
exit 0
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$APT_LOG"
case " $* " in *" --simulate "*) printf '%b' "$SIMULATION" ;; esac
exit 0
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" APT_LOG="$work/apt.log"

# What the run command installs on a machine that has nothing: the build and the program only.
grep -qx '"$top/scripts/install-deps.sh" core desktop' "$scripts/run.sh" || fail "run.sh installs other lists"
export SIMULATION=''
: > "$APT_LOG"
bash "$scripts/install-deps.sh" core desktop >/dev/null 2>&1 || fail "installing the run lists failed"
run_list=$(grep " install " "$APT_LOG" | grep -v -- "--simulate" | tr ' ' '\n')
for needed in cmake g++ libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev; do
  grep -qx "$needed" <<< "$run_list" || fail "the run command does not install $needed"
done
for peer in dovecot-imapd dovecot-lmtpd python3-aiosmtpd chromium python3-dbusmock xvfb gnome-keyring libgtest-dev \
            libbenchmark-dev libgmime-3.0-dev; do
  grep -qx "$peer" <<< "$run_list" && fail "the run command installs the test package $peer"
done
# The test command's: every list.
all=$(bash "$scripts/install-deps.sh" --list) || fail "--list failed"
grep -qx dovecot-imapd <<< "$all" || fail "every list (the tests') lacks dovecot-imapd"

# An installation that would remove a package the user has: nothing installed, the package named.
export SIMULATION='Inst dovecot-core (1:2.3.19)\nRemv cyrus-imapd [3.6.1-4]\nInst dovecot-imapd (1:2.3.19)\n'
: > "$APT_LOG"
out=$(bash "$scripts/install-deps.sh" --packages dovecot-imapd 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "a removal was not refused: $out"
grep -q "would remove cyrus-imapd" <<< "$out" || fail "the refusal does not name cyrus-imapd: $out"
grep -v -- "--simulate" "$APT_LOG" | grep -q " install " && fail "apt-get installed despite the removal: $(cat "$APT_LOG")"

# Without a removal: one installation, with --no-remove.
export SIMULATION='Inst libfmt-dev (9.1.0)\n'
: > "$APT_LOG"
bash "$scripts/install-deps.sh" core >/dev/null 2>&1 || fail "a plain installation failed: $(cat "$APT_LOG")"
installs=$(grep " install " "$APT_LOG" | grep -v -- "--simulate")
[ "$(wc -l <<< "$installs")" -eq 1 ] || fail "expected one installation: $(cat "$APT_LOG")"
grep -q -- "--no-remove" <<< "$installs" || fail "apt-get installed without --no-remove: $installs"

# No other script of the project calls apt-get to install.
others=$(grep -l "apt-get install" "$scripts"/*.sh | grep -v "/install-deps.sh$")
[ -z "$others" ] || fail "apt-get install outside install-deps.sh: $others"
echo "PASS"
