#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, unpacks it into a scratch root and checks it as
# installed: the files are where the desktop looks, the desktop entry and the AppStream metadata
# validate, the copyright is machine-readable and the changelog has the package's version, the
# manual pages render and name every command, the package has computed dependencies and no
# maintainer scripts, plim-cli answers, and the window comes up when the
# session bus activates the installed D-Bus service, a second activation raises it instead of
# starting another process, and closing it ends the program.
# Usage (under Xvfb): check.sh BUILD_DIR APPLICATION_ID
set -euo pipefail
build=$1 id=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
bus_pid=""
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# libgit2-, libarchive13, libnettle8: opened with dlopen, so named by the build rather than found
# by dpkg-shlibdeps.
for lib in libgtk-4-1 libwebkitgtk-6.0-4 libsqlite3-0 libc6 libgit2- libarchive13 libnettle8; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done
dpkg-deb --control "$deb" "$work/control"
extra=$(ls "$work/control" | grep -v -x -e control -e md5sums || true)
[ -z "$extra" ] || fail "maintainer scripts in the package: $extra"

# Installed into a scratch root.
root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
for f in usr/bin/plim usr/bin/plim-cli \
  "usr/share/applications/$id.desktop" "usr/share/dbus-1/services/$id.service" \
  "usr/share/metainfo/$id.metainfo.xml" usr/share/man/man1/plim.1.gz usr/share/man/man1/plim-cli.1.gz \
  usr/share/bash-completion/completions/plim-cli \
  "usr/share/icons/hicolor/scalable/apps/$id.svg" \
  "usr/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" \
  usr/share/doc/plim/copyright usr/share/doc/plim/changelog.Debian.gz; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "icon $png is not ${size}x${size}"
done
[ "$(ls -A "$root")" = usr ] || fail "files outside /usr: $(ls -A "$root")"

# The package's documentation: a machine-readable copyright, a changelog of this version.
head -n 1 "$share/doc/plim/copyright" |
  grep -q -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
zcat "$share/doc/plim/changelog.Debian.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb --field "$deb" Version)" ] ||
  fail "the changelog's version is not the package's"

# Metadata.
desktop-file-validate "$share/applications/$id.desktop"
grep -q -x 'DBusActivatable=true' "$share/applications/$id.desktop" || fail "not DBusActivatable"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" | tee "$work/appstream.log"
! grep -q -E '^(E|W):' "$work/appstream.log" || fail "appstreamcli reported errors or warnings"
grep -q -x "Exec=/usr/bin/plim --gapplication-service" "$share/dbus-1/services/$id.service" ||
  fail "the D-Bus service does not start /usr/bin/plim as a service"
grep -q -x "Name=$id" "$share/dbus-1/services/$id.service" || fail "the D-Bus service's name"
bash -n "$share/bash-completion/completions/plim-cli"

# The manual pages render without complaint and name every command plim-cli lists.
for page in plim plim-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >"$work/$page.txt")
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
commands=$("$root/usr/bin/plim-cli" --help | sed -n '/^COMMAND is one of/,/;$/p' |
  sed 's/^COMMAND is one of//; s/[,;]/ /g')
[ -n "$commands" ] || fail "plim-cli --help lists no commands"
for c in $commands export import backup restore sync; do
  grep -q -w -- "$c" "$work/plim-cli.txt" || fail "man plim-cli does not describe $c"
done

# plim-cli as installed.
home=$work/home
mkdir -p "$home"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
"$root/usr/bin/plim-cli" --help | grep -q '^Usage: plim-cli' || fail "plim-cli --help"
"$root/usr/bin/plim-cli" create_note | grep -q '"id"' || fail "plim-cli create_note"

# The window, started as the desktop starts it: a session bus activates the installed service
# (its Exec pointed into the scratch root) when asked to activate the application id.
mkdir -p "$work/services"
sed "s|^Exec=/usr/|Exec=$root/usr/|" "$share/dbus-1/services/$id.service" >"$work/services/$id.service"
cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --fork --print-address=3 --print-pid=4 \
  3>"$work/bus.address" 4>"$work/bus.pid"
bus_pid=$(cat "$work/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
path=/${id//./\/}
activate() {
  gdbus call --session --dest "$id" --object-path "$path" \
    --method org.freedesktop.Application.Activate '{}' >/dev/null
}
owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$id" | sed 's/^(uint32 \([0-9]*\),)$/\1/'
}
activate
pid=$(owner_pid)
[ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/plim" ] || fail "the bus started $(readlink "/proc/$pid/exe")"
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^GRIVO Plim$' | head -1) ||
  fail "no window appeared"
echo "window $window of process $pid"
activate
[ "$(owner_pid)" = "$pid" ] || fail "a second activation started another process"
[ "$(xdotool search --onlyvisible --name '^GRIVO Plim$' | wc -l)" = 1 ] || fail "a second window"
python3 "$here/../e2e/close-window.py" "$window"
timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after its window closed"
[ -f "$XDG_DATA_HOME/$id/plim.db" ] || fail "the window's store is not where the manual page says"
echo "OK"
