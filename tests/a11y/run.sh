#!/usr/bin/env bash
# Runs the accessibility-tree walk under a private X server and a private session bus.
# Usage: run.sh PLIM_BIN PLIM_CLI INDEX_HTML [--dump]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 "$here/atspi_walk.py" "$@"
