#!/usr/bin/env bash
# Starts the stand-alone app on a private X server with no audio device and waits for its
# window "Halvane Studio" to be mapped.
set -euo pipefail
APP="$1"
for d in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] || { DISP=":$d"; break; }
done
Xvfb "$DISP" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
APID=""
cleanup() { [ -n "$APID" ] && kill "$APID" 2>/dev/null; kill "$XPID" 2>/dev/null; true; }
trap cleanup EXIT
for _ in $(seq 50); do xwininfo -display "$DISP" -root >/dev/null 2>&1 && break; sleep 0.1; done

HOME_DIR=$(mktemp -d) # the app writes its settings file under HOME
HOME="$HOME_DIR" DISPLAY="$DISP" "$APP" >/dev/null 2>&1 &
APID=$!
for _ in $(seq 200); do
  if xwininfo -display "$DISP" -root -tree 2>/dev/null | grep -q '"Halvane Studio"'; then
    kill -0 "$APID" || { echo "app exited"; exit 1; }
    echo "window shown"
    exit 0
  fi
  sleep 0.1
done
echo "no window named Halvane Studio within 20 s"
exit 1
