#!/usr/bin/env python3
"""Loopback HTTP server for the update tests: serves a folder, with a few misbehaving paths.

  /truncated/<path>  announces the full Content-Length but sends only half, then closes
  /unsized/<path>    sends the file without a Content-Length (ends by closing)
  /redirect/<path>   answers 302 with Location /<path>
  /slow/<path>       announces the full Content-Length, then sends one byte every 0.2 s
  anything else      the file under the root folder, or 404

Usage: server.py ROOT PORT_FILE  (writes the chosen port to PORT_FILE once listening)
"""

import http.server
import os
import sys
import time

ROOT = os.path.abspath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        mode = None
        for prefix in ("/truncated/", "/unsized/", "/redirect/", "/slow/"):
            if path.startswith(prefix):
                mode, path = prefix.strip("/"), "/" + path[len(prefix):]
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "unsized":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "slow":
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i : i + 1])
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
            return
        self.wfile.write(data[: len(data) // 2] if mode == "truncated" else data)
        self.wfile.flush()
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
