#!/usr/bin/env bash
# Runs one end-to-end test file under a private Xvfb display (no window manager).
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x800x24" node --test --test-concurrency=1 "$1"
