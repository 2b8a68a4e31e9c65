"""Accepts POSTs and writes each body to a file: what a plain server does with an upload."""
import http.server
import sys

TARGET = sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # grants curl's "Expect: 100-continue" at once, as our server does

    def do_POST(self):
        length = int(self.headers["Content-Length"])
        remaining = length
        with open(TARGET, "wb") as out:
            while remaining:
                chunk = self.rfile.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                out.write(chunk)
                remaining -= len(chunk)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
