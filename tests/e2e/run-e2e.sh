#!/usr/bin/env bash
# Runs one end-to-end test file under its own X server and D-Bus session bus:
#   run-e2e.sh <node> <test.mjs>
# VELM_BINARY and VELM_E2E_SCREENSHOTS come from CTest.
set -uo pipefail
node=$1
test_file=$2
# A file may ask for another screen with a line "// e2e-screen: <width>x<height>x<depth>".
screen=$(sed -n 's|^// e2e-screen: *\([0-9x]*\).*|\1|p' "$test_file" | head -n 1)
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- "$here/../shell/with-xvfb" -s "-screen 0 ${screen:-1280x1024x24} -nolisten tcp" \
  "$node" "$test_file"
