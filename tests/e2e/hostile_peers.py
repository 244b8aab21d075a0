# SPDX-License-Identifier: MIT
# A pack server, hub and game server that answer with documents nested
# 32,000 levels deep (hostile_documents_test.sh). Serves over HTTP on one
# loopback port: /pack/manifest.json (a sound manifest that names this hub
# and game server) and /api/flag (the deep reply); and the server-list ping on
# another port, with a deep status. Writes "HTTP_PORT=..." and "GAME_PORT=..."
# to the file given as the first argument once both listen.
import http.server
import os
import socket
import sys
import threading

LEVELS = 32000
DEEP = "[" * LEVELS + "]" * LEVELS  # 64,000 bytes: within what the hub may send


def varint(n):
    out = b""
    while True:
        b, n = n & 0x7F, n >> 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def read_packet(conn):
    n, shift = 0, 0
    while True:
        b = read_exact(conn, 1)[0]
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return read_exact(conn, n)


def answer_ping(conn):
    status = ('{"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":0},"description":'
              + DEEP + "}").encode()
    try:
        read_packet(conn)  # handshake
        read_packet(conn)  # status request
        body = varint(0) + varint(len(status)) + status
        conn.sendall(varint(len(body)) + body)
        pong = read_packet(conn)
        conn.sendall(varint(len(pong)) + pong)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def serve_game(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer_ping, args=(conn,), daemon=True).start()


game = socket.socket()
game.bind(("127.0.0.1", 0))
game.listen(16)
GAME_PORT = game.getsockname()[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/pack/manifest.json":
            port = self.server.server_address[1]
            manifest = ('{"pack_version":"deep-1","minecraft":"1.21.1","neoforge":"21.1.77",'
                        f'"server":"127.0.0.1:{GAME_PORT}","server_name":"Deep",'
                        f'"map_url":"http://127.0.0.1:{port}","files":[]}}')
            self.reply(manifest.encode(), "application/json")
        else:
            self.send_error(404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/api/flag?"):
            self.reply(DEEP.encode(), "application/json")
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=serve_game, args=(game,), daemon=True).start()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(f"HTTP_PORT={web.server_address[1]}\nGAME_PORT={GAME_PORT}\n")
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
web.serve_forever()
