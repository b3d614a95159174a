#!/usr/bin/env bash
# Adds the Debian packages of the named lists that are missing, through apt-get (never removing one).
#   install-deps.sh core desktop     the lists scripts/deps/core.txt and desktop.txt (run.sh)
#   install-deps.sh                  every list in scripts/deps/*.txt (test.sh: the tests' too)
#   install-deps.sh --packages P...  the packages named (build-web.sh: Node when npm is missing)
#   --list                           print the packages the lists name, one a line, and stop
#   --dry-run                        print the ones that would be installed, and stop
# A list has one package per line; "#" starts a comment. Idempotent: a machine that has every
# package installs nothing. Once the lists were found installed, that is remembered
# (build/install-deps/) until dpkg's database, a list or this script changes, so a start with
# nothing changed runs no query at all.
#
# It never removes a package. Before installing, apt-get's own simulation is asked what the
# installation would do; when it would remove anything (a package of ours conflicts with one the
# user has, say cyrus-imapd with dovecot-imapd) nothing is installed and the packages concerned
# are named. Every apt-get call, the simulation's included, runs with --no-remove.
set -euo pipefail
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
here=$(cd "$here" && pwd)

mode=install
names=()
lists=()
packages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list) mode=list ;;
    --dry-run) mode=dry-run ;;
    --packages) shift; packages+=("$@"); break ;;
    -*) echo "install-deps: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); lists+=("$here/deps/$1.txt") ;;
  esac
  shift
done
if [ ${#packages[@]} -eq 0 ]; then
  [ ${#lists[@]} -gt 0 ] || lists=("$here"/deps/*.txt)
  for list in "${lists[@]}"; do
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
  done
fi

# Shell built-ins only: the point is to cost nothing when nothing changed. dpkg rewrites its status
# file at the end of every installation or removal and keeps a journal in updates/ meanwhile.
stamp=
if [ "$mode" = install ] && [ ${#packages[@]} -eq 0 ]; then
  key=all
  [ ${#names[@]} -eq 0 ] || printf -v key '%s+' "${names[@]}"
  stamp=$here/../build/install-deps/${key%+}
  admin=${DPKG_ADMINDIR:-/var/lib/dpkg}
  fresh=0
  if [ -f "$stamp" ]; then
    fresh=1
    for input in "$admin/status" "$admin/updates" "$here/deps" "${lists[@]}" "${BASH_SOURCE[0]}"; do
      if [ -e "$input" ] && ! [ "$stamp" -nt "$input" ]; then
        fresh=0
        break
      fi
    done
  fi
  if [ "$fresh" = 1 ]; then
    echo "install-deps: every needed package is installed."
    exit 0
  fi
fi

if [ ${#packages[@]} -eq 0 ]; then
  mapfile -t packages < <(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
fi

if [ "$mode" = list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all of them; a package dpkg has never heard of prints nothing.
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  sed -n 's/^\([^ ]*\) install ok installed$/\1/p' | tr '\n' ' ')"
missing=()
for pkg in "${packages[@]}"; do
  [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ -n "$stamp" ]; then
    mkdir -p "$(dirname "$stamp")" 2>/dev/null && touch "$stamp" 2>/dev/null || true
  fi
  echo "install-deps: every needed package is installed."
  exit 0
fi
if [ "$mode" = dry-run ]; then
  printf '%s\n' "${missing[@]}"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
# Refresh the package index once, only when it has never been fetched or a package is unknown to it.
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] ||
   ! apt-cache show "${missing[@]}" >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update -q
fi

# Every call carries --no-remove, the simulation too: a simulation that would have to remove a
# package lists it under "REMOVED" and fails, which names the package and installs nothing.
apt_install=(env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get install -q --no-install-recommends --no-remove)
simulation_status=0
simulated=$("${apt_install[@]}" --simulate "${missing[@]}" 2>&1) || simulation_status=$?
removed=$(awk '/^The following packages will be REMOVED:/ { listed = 1; next }
               listed && /^  / { printf "%s", $0; next }
               { listed = 0 }' <<< "$simulated" | xargs)
if [ -n "$removed" ]; then
  echo "install-deps: installing ${missing[*]} would remove $removed, which this script never does." >&2
  echo "install-deps: nothing was installed. Install the packages yourself, or settle the conflict first." >&2
  exit 1
fi
if [ "$simulation_status" -ne 0 ]; then
  echo "$simulated" >&2
  echo "install-deps: ${missing[*]}: not installable here (see the simulation above); nothing was installed." >&2
  exit 1
fi
if ! "${sudo[@]}" "${apt_install[@]}" -y "${missing[@]}"; then
  echo "install-deps: ${missing[*]}: refused by apt-get, which would have had to remove a package; nothing was removed." >&2
  exit 1
fi
