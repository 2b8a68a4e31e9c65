"""A controller stand-in for benchmarks: answers every GET with the bytes of a file,
HTTP/1.1 with Content-Length, keeping the connection open."""
import socketserver
import sys

BODY = open(sys.argv[2], "rb").read()
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(BODY)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            line = self.rfile.readline()
            if not line:
                return
            while True:  # the header lines
                header = self.rfile.readline()
                if header in (b"\r\n", b"\n", b""):
                    break
            self.wfile.write(HEAD + BODY)
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
