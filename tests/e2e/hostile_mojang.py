# SPDX-License-Identifier: MIT
# The game maker's metadata server as a hostile one would be, in front of the
# fake world's (hostile_documents_test.sh). GET /mode?m=M picks which
# document comes nested 32,000 levels deep: "manifest" (the version list),
# "version" (the version file) or "index" (the asset index); every digest and
# size matches, so only the nesting is wrong. Usage: hostile_mojang.py OUT
# UPSTREAM, where UPSTREAM is the fake world's metadata address; writes
# "MOJANG_PORT=..." to OUT once it listens.
import hashlib
import http.server
import json
import os
import sys
import urllib.request

UPSTREAM = sys.argv[2].rstrip("/")
MANIFEST = "/mc/game/version_manifest_v2.json"
DEEP = ("[" * 32000 + "]" * 32000).encode()
mode = "manifest"


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def upstream(path):
    with urllib.request.urlopen(UPSTREAM + path) as r:
        return r.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def here(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def version(self):
        listed = json.loads(upstream(MANIFEST))
        entry = next(v for v in listed["versions"] if v["id"] == "1.21.1")
        with urllib.request.urlopen(entry["url"]) as r:
            doc = json.loads(r.read())
        doc["assetIndex"].update(url=self.here("/deep"), sha1=sha1(DEEP), size=len(DEEP))
        return json.dumps(doc).encode()

    def do_GET(self):
        global mode
        if self.path.startswith("/mode?m="):
            mode = self.path.split("=", 1)[1]
            self.reply(b"ok")
        elif self.path == MANIFEST:
            if mode == "manifest":
                self.reply(DEEP)
                return
            body = DEEP if mode == "version" else self.version()
            path = "/deep" if mode == "version" else "/version"
            listed = {"latest": {"release": "1.21.1"},
                      "versions": [{"id": "1.21.1", "type": "release", "url": self.here(path), "sha1": sha1(body)}]}
            self.reply(json.dumps(listed).encode())
        elif self.path == "/deep":
            self.reply(DEEP)
        elif self.path == "/version":
            self.reply(self.version())
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(f"MOJANG_PORT={server.server_address[1]}\n")
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
