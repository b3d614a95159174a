#!/usr/bin/env bash
# Runs a command on a private X server and a private D-Bus session bus, both gone afterwards.
exec xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$@"
