#!/usr/bin/env bash
# The project's package installation against stand-ins for dpkg-query, apt-cache and apt-get: the
# run command's lists hold none of the tests' servers or tools, an installation that would remove
# a package installs nothing and names the package, apt-get never runs without --no-remove, and a
# check that found everything is not repeated until dpkg's database or a list changes.
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Stand-ins: nothing is installed unless $INSTALLED=all; dpkg-query notes each call; apt-get
# notes each call and, when asked to simulate, answers as apt-get does with the lines of $SIMULATION:
# under --no-remove, a simulation that lists packages to remove fails. dpkg's
# database is a file of our own ($DPKG_ADMINDIR, which dpkg itself honours too).
mkdir "$work/bin" "$work/dpkg"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query $*" >> "$APT_LOG"
[ "$INSTALLED" = all ] || exit 1
shift 2
for pkg in "$@"; do echo "$pkg install ok installed"; done
STUB
cat > "$work/bin/apt-cache" <<'STUB'
#!/bin/sh
exit 0
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$APT_LOG"
case " $* " in
  *" --simulate "*)
    printf '%b' "$SIMULATION"
    case "$SIMULATION" in *REMOVED*)
      case " $* " in *" --no-remove "*) echo "E: Packages need to be removed but remove is disabled."; exit 100 ;; esac ;;
    esac ;;
esac
exit 0
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" DPKG_ADMINDIR="$work/dpkg" INSTALLED=none
: > "$DPKG_ADMINDIR/status"
# A copy of the scripts, so what they remember of earlier runs stays in $work.
mkdir -p "$work/scripts"
cp -r "$scripts/install-deps.sh" "$scripts/deps" "$work/scripts/"

# What the run command installs on a machine that has nothing: the build and the program only.
grep -qx '"$top/scripts/install-deps.sh" core desktop' "$scripts/run.sh" || fail "run.sh installs other lists"
export SIMULATION=''
: > "$APT_LOG"
bash "$work/scripts/install-deps.sh" core desktop >/dev/null 2>&1 || fail "installing the run lists failed"
run_list=$(grep " install " "$APT_LOG" | grep -v -- "--simulate" | tr ' ' '\n')
for needed in cmake g++ libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev; do
  grep -qx "$needed" <<< "$run_list" || fail "the run command does not install $needed"
done
for peer in dovecot-imapd dovecot-lmtpd python3-aiosmtpd chromium python3-dbusmock xvfb gnome-keyring libgtest-dev \
            libbenchmark-dev libgmime-3.0-dev; do
  grep -qx "$peer" <<< "$run_list" && fail "the run command installs the test package $peer"
done
# The test command's: every list.
all=$(bash "$work/scripts/install-deps.sh" --list) || fail "--list failed"
grep -qx dovecot-imapd <<< "$all" || fail "every list (the tests') lacks dovecot-imapd"

# An installation that would remove a package the user has: nothing installed, the package named.
export SIMULATION='The following packages will be REMOVED:\n  cyrus-imapd cyrus-common\n  cyrus-admin\nThe following NEW packages will be installed:\n  dovecot-core dovecot-imapd\n0 upgraded, 2 newly installed, 3 to remove and 0 not upgraded.\n'
: > "$APT_LOG"
out=$(bash "$work/scripts/install-deps.sh" --packages dovecot-imapd 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "a removal was not refused: $out"
grep -q "would remove cyrus-imapd cyrus-common cyrus-admin," <<< "$out" || fail "the refusal does not name the packages: $out"
grep -v -- "--simulate" "$APT_LOG" | grep -q " install " && fail "apt-get installed despite the removal: $(cat "$APT_LOG")"

# Without a removal: one installation, with --no-remove.
export SIMULATION='The following NEW packages will be installed:\n  libfmt-dev\n'
: > "$APT_LOG"
bash "$work/scripts/install-deps.sh" core >/dev/null 2>&1 || fail "a plain installation failed: $(cat "$APT_LOG")"
installs=$(grep " install " "$APT_LOG" | grep -v -- "--simulate")
[ "$(wc -l <<< "$installs")" -eq 1 ] || fail "expected one installation: $(cat "$APT_LOG")"
calls=$(grep " install " "$APT_LOG")
[ -z "$(grep -v -- "--no-remove" <<< "$calls")" ] || fail "apt-get ran without --no-remove: $calls"

# Everything installed: asked once, then not again until dpkg's database or a list changes; a
# package removed meanwhile is installed again.
export INSTALLED=all SIMULATION='Inst libfmt-dev (9.1.0)\n'
: > "$APT_LOG"
install_core() { bash "$work/scripts/install-deps.sh" core >/dev/null 2>&1 || fail "installing core failed: $(cat "$APT_LOG")"; }
queries() { grep -c "^dpkg-query" "$APT_LOG"; }
installs() { grep " install " "$APT_LOG" | grep -vc -- "--simulate"; }
install_core
install_core
[ "$(queries)" -eq 1 ] || fail "an unchanged machine was asked again: $(cat "$APT_LOG")"
[ "$(installs)" -eq 0 ] || fail "installed with every package present: $(cat "$APT_LOG")"
export INSTALLED=none
touch "$DPKG_ADMINDIR/status"
install_core
[ "$(queries)" -eq 2 ] || fail "a change of dpkg's database was not noticed: $(cat "$APT_LOG")"
[ "$(installs)" -eq 1 ] || fail "a removed package was not installed again: $(cat "$APT_LOG")"
export INSTALLED=all
install_core
install_core
[ "$(queries)" -eq 3 ] || fail "an installation was not followed by one more look: $(cat "$APT_LOG")"
echo "# one more" >> "$work/scripts/deps/core.txt"
install_core
[ "$(queries)" -eq 4 ] || fail "a changed list was not looked at again: $(cat "$APT_LOG")"
bash "$work/scripts/install-deps.sh" desktop >/dev/null 2>&1 || fail "installing desktop failed"
[ "$(queries)" -eq 5 ] || fail "another list was taken for one already looked at: $(cat "$APT_LOG")"

# No other script of the project calls apt-get to install.
others=$(grep -l "apt-get install" "$scripts"/*.sh | grep -v "/install-deps.sh$")
[ -z "$others" ] || fail "apt-get install outside install-deps.sh: $others"
echo "PASS"
