#!/usr/bin/env bash
# Runs the test host on a private X server (for the editor) with a private HOME, so that
# copies installed in ~/.vst3 or ~/.lv2 are not picked up instead of the built bundles.
# Usage: run_host.sh <plugin_host> <bundle>...
set -uo pipefail
for d in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] || { DISP=":$d"; break; }
done
Xvfb "$DISP" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
HOME_DIR=$(mktemp -d)
cleanup() { kill "$XPID" 2>/dev/null; rm -rf "$HOME_DIR"; true; }
trap cleanup EXIT
for _ in $(seq 50); do xwininfo -display "$DISP" -root >/dev/null 2>&1 && break; sleep 0.1; done
HOST="$1"
shift
status=0
HOME="$HOME_DIR" DISPLAY="$DISP" "$HOST" "$@" || status=1
# The LV2 editor is left out: creating it in JUCE's LV2 host ends the process with an X error
# (BadAtom on X_ChangeProperty) on a virtual display.
for bundle in "$@"; do
  case "$bundle" in *.lv2) continue ;; esac
  HOME="$HOME_DIR" DISPLAY="$DISP" "$HOST" --editor "$bundle" || { echo "FAIL editor of $bundle"; status=1; }
done
exit $status
