#!/usr/bin/env bash
# Starts a program with DISPLAY naming a display where no X server answers and no other
# window system named: it must say so and end with exit code 1, not abort in Qt.
# Usage: NoDisplayTest.sh DISPLAY-NUMBER NAME PROGRAM
set -u
n=$1 name=$2 program=$3
if [ -e "/tmp/.X11-unix/X$n" ]; then
  echo "display :$n is in use here"
  exit 77
fi
out=$(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$n" timeout 30 "$program" 2>&1 </dev/null)
rc=$?
echo "$out"
expected="$name: no display found (no window system answers at DISPLAY=\":$n\").
$name is a desktop program: start it in a graphical session, or under a virtual"
if [ "$rc" -ne 1 ]; then
  echo "exit code $rc, expected 1"
  exit 1
fi
if [ "${out#"$expected"}" = "$out" ]; then
  echo "the message does not begin with:"
  echo "$expected"
  exit 1
fi
