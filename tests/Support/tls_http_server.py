#!/usr/bin/env python3
# Serves a folder over TLS on 127.0.0.1 for tests; prints the port, then serves until killed.
# Usage: tls_http_server.py ROOT CERT KEY. See TlsTestServer.h for routes.json.
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key = (os.path.realpath(a) for a in sys.argv[1:4])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def routes(self):
        try:
            with open(os.path.join(root, "routes.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def do_GET(self):
        path = self.path.split("?")[0]
        rule = self.routes().get(path, {})
        self.close_connection = True
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: rule.get("truncate", len(data))])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)


def exit_with_parent(parent):
    # A test that crashes or is killed must not leave its server behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
