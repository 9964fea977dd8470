#!/usr/bin/env python3
"""Two real Syncthing instances on loopback replicate one folder between two homes; notes made
in one store reach the other through plim-cli sync on both sides (encrypted folder), and edits
both make at once to one note merge into one text.

Usage: syncthing_roundtrip.py PLIM_CLI. Bounded in time; stops both instances in every case."""
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

DEADLINE_S = 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config_xml(folder, me, peer, peer_port, listen_port, gui_port, apikey):
    devices = "".join(
        f'<device id="{d}" name="{n}" compression="metadata" introducer="false">'
        f"<address>{a}</address></device>"
        for d, n, a in ((me, "self", "dynamic"), (peer, "peer", f"tcp://127.0.0.1:{peer_port}")))
    return f"""<configuration version="36">
  <folder id="plim" label="plim" path="{folder}" type="sendreceive" rescanIntervalS="3600"
          fsWatcherEnabled="true" fsWatcherDelayS="1">
    <device id="{me}"></device>
    <device id="{peer}"></device>
  </folder>
  {devices}
  <gui enabled="true" tls="false"><address>127.0.0.1:{gui_port}</address><apikey>{apikey}</apikey></gui>
  <options>
    <listenAddress>tcp://127.0.0.1:{listen_port}</listenAddress>
    <globalAnnounceEnabled>false</globalAnnounceEnabled>
    <localAnnounceEnabled>false</localAnnounceEnabled>
    <relaysEnabled>false</relaysEnabled>
    <natEnabled>false</natEnabled>
    <urAccepted>-1</urAccepted>
    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
    <reconnectionIntervalS>1</reconnectionIntervalS>
    <startBrowser>false</startBrowser>
    <crashReportingEnabled>false</crashReportingEnabled>
  </options>
</configuration>
"""


class Instance:
    def __init__(self, root, name):
        self.home = os.path.join(root, name + "-home")
        self.folder = os.path.join(root, name + "-folder")
        self.db = os.path.join(root, name + ".db")
        os.makedirs(os.path.join(self.folder, ".stfolder"))
        subprocess.run(["syncthing", "generate", "--home", self.home, "--no-default-folder"],
                       check=True, capture_output=True, timeout=30)
        self.id = subprocess.run(["syncthing", "serve", "--home", self.home, "--device-id"],
                                 check=True, capture_output=True, text=True,
                                 timeout=30).stdout.strip()
        self.listen_port, self.gui_port = free_port(), free_port()
        self.apikey = secrets.token_hex(16)
        self.proc = None

    def start(self, peer):
        with open(os.path.join(self.home, "config.xml"), "w") as f:
            f.write(config_xml(self.folder, self.id, peer.id, peer.listen_port, self.listen_port,
                               self.gui_port, self.apikey))
        self.log = open(self.home + ".log", "w")
        self.proc = subprocess.Popen(
            ["syncthing", "serve", "--home", self.home, "--no-browser", "--no-restart"],
            env=dict(os.environ, STMONITORED="yes"), stdout=self.log, stderr=subprocess.STDOUT)

    def rest(self, path, method="GET"):
        req = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", method=method,
                                     headers={"X-API-Key": self.apikey})
        with urllib.request.urlopen(req, timeout=5) as r:
            body = r.read()
            return json.loads(body) if body else None

    def connected_to(self, peer):
        try:
            return self.rest("/rest/system/connections")["connections"][peer.id]["connected"]
        except Exception:
            return False

    def scan(self):
        self.rest("/rest/db/scan?folder=plim", method="POST")

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def cli(plim_cli, db, *args):
    r = subprocess.run([plim_cli, "--db", db, *args], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"plim-cli {' '.join(args)} failed: {r.stderr}")
    return json.loads(r.stdout)


def notes_by_id(plim_cli, db):
    return sorted(cli(plim_cli, db, "list_notes"), key=lambda n: n["id"])


def wait_for(what, check, deadline):
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def main():
    plim_cli = sys.argv[1]
    root = tempfile.mkdtemp(prefix="plim-syncthing-")
    deadline = time.monotonic() + DEADLINE_S
    one, two = Instance(root, "one"), Instance(root, "two")
    try:
        one.start(two)
        two.start(one)
        wait_for("the instances to connect",
                 lambda: one.connected_to(two) and two.connected_to(one), deadline)

        secret = os.path.join(root, "passphrase")
        with open(secret, "w") as f:
            f.write("syncthing round trip\n")
        cli(plim_cli, one.db, "import_notes_json",
            json.dumps({"payload": json.dumps([{"title": "made on one", "body": "first",
                                                 "tags": ["trip"]},
                                                {"title": "also on one", "body": "second"}])}))
        r = cli(plim_cli, one.db, "sync", one.folder, "--passphrase-file", secret)
        assert r == {"sent": 2, "received": 0, "conflicts": 0, "merged": 0}, r
        one.scan()
        wait_for("format.json to arrive", lambda: os.path.exists(
            os.path.join(two.folder, "plim-sync", "format.json")), deadline)

        got = {"received": 0}

        def two_receives():
            r = cli(plim_cli, two.db, "sync", two.folder, "--passphrase-file", secret)
            got["received"] += r["received"]
            return got["received"] == 2
        wait_for("the notes to reach the second store", two_receives, deadline)
        assert notes_by_id(plim_cli, two.db) == notes_by_id(plim_cli, one.db)

        # And back: a note made on the second machine reaches the first (kept key, no passphrase).
        cli(plim_cli, two.db, "import_notes_json",
            json.dumps({"payload": json.dumps([{"title": "made on two", "body": "third"}])}))
        r = cli(plim_cli, two.db, "sync", two.folder)
        assert r == {"sent": 1, "received": 0, "conflicts": 0, "merged": 0}, r
        two.scan()
        wait_for("the note to reach the first store",
                 lambda: cli(plim_cli, one.db, "sync", one.folder)["received"] == 1, deadline)
        notes = notes_by_id(plim_cli, one.db)
        assert notes == notes_by_id(plim_cli, two.db)
        assert sorted(n["title"] for n in notes) == ["also on one", "made on one", "made on two"]
        for dirpath, _, files in os.walk(two.folder):
            for name in files:
                with open(os.path.join(dirpath, name), "rb") as f:
                    data = f.read()
                for plain in (b"made on", b"first", b"trip"):
                    assert plain not in data, (name, plain)

        # Both machines edit one note at once, on lines apart: each round merges the other's
        # edit into one text, with no conflict copy.
        note = next(n for n in notes if n["title"] == "made on two")

        def update(db, body):
            cli(plim_cli, db, "update_note", json.dumps(
                {"id": note["id"], "title": note["title"], "body": body, "pinned": False}))
        update(two.db, "top\nmiddle\nbottom\n")
        cli(plim_cli, two.db, "sync", two.folder)
        two.scan()
        wait_for("the edit to reach the first store",
                 lambda: cli(plim_cli, one.db, "sync", one.folder)["received"] == 1, deadline)
        update(one.db, "top from one\nmiddle\nbottom\n")
        update(two.db, "top\nmiddle\nbottom from two\n")
        cli(plim_cli, one.db, "sync", one.folder)
        one.scan()
        merged = {"merged": 0}

        def two_merges():
            r = cli(plim_cli, two.db, "sync", two.folder)
            assert r["conflicts"] == 0, r
            merged["merged"] += r["merged"]
            return merged["merged"] == 1
        wait_for("the first store's edit to merge on the second", two_merges, deadline)
        two.scan()

        def same():
            cli(plim_cli, one.db, "sync", one.folder)
            return notes_by_id(plim_cli, one.db) == notes_by_id(plim_cli, two.db)
        wait_for("the merged note on the first store", same, deadline)
        body = next(n["body"] for n in notes_by_id(plim_cli, one.db) if n["id"] == note["id"])
        assert body == "top from one\nmiddle\nbottom from two\n", body
        assert len(notes_by_id(plim_cli, one.db)) == 3
        print("ok: notes travelled both ways through Syncthing, and a concurrent edit merged")
    finally:
        one.stop()
        two.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
