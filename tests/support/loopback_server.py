#!/usr/bin/env python3
"""Loopback HTTP(S) server for tests.

Serves ROOT with Range support (206 / Content-Range) and prints "PORT <n>" once listening.
  --tls         serve HTTPS with a throw-away self-signed certificate (written to --cert-dir)
Special paths (the rest of the path names a file under ROOT):
  /status/<code>/...      answer with that status and a short body
  /slow/<bytes-per-s>/... send the file slowly (for cancel and progress tests)
  /nolength/...           send the file without Content-Length
  /type/<mime>/...        send the file with that Content-Type (mime with '_' for '/')
  /redirect/...           302 to the same path without the prefix
  /stall/<percent>/...    send that share of the body, then nothing more (the connection stays open)
  /drop/<percent>/...     send that share of the body, then close the connection
  /drip/<ms>/...          send the file one byte every <ms> milliseconds
  /endless/...            send the file without Content-Length, then zero bytes for ever
  /claim/<bytes>/...      declare a Content-Length of <bytes>, send the file and zero bytes up to it
Every request line is appended to ROOT/../requests.log when --log is given.
"""
import argparse, http.server, os, socket, socketserver, ssl, subprocess, sys, threading, time, urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if self.server.log_path:
            with open(self.server.log_path, "a") as f:
                f.write("%s %s ua=%s\n" % (self.command, self.path, self.headers.get("User-Agent", "")))

    def log_request(self, code="-", size="-"):
        pass  # handle_request has logged the request as it arrived: one line each

    def do_HEAD(self):
        self.handle_request(head=True)

    def do_GET(self):
        self.handle_request(head=False)

    def handle_request(self, head):
        self.log_message("")
        path = urllib.parse.urlsplit(self.path).path
        parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
        rate, chunked, ctype, cut, cut_mode = None, False, None, None, None
        drip, endless, claim = None, False, None
        while parts:
            if parts[0] == "status" and len(parts) >= 2:
                code = int(parts[1])
                body = ("status %d\n" % code).encode()
                self.send_response(code)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not head:
                    self.wfile.write(body)
                return
            if parts[0] == "slow" and len(parts) >= 2:
                rate = int(parts[1]); parts = parts[2:]; continue
            if parts[0] in ("stall", "drop") and len(parts) >= 2:
                cut_mode, cut = parts[0], float(parts[1]) / 100.0; parts = parts[2:]; continue
            if parts[0] == "drip" and len(parts) >= 2:
                drip = int(parts[1]) / 1000.0; parts = parts[2:]; continue
            if parts[0] == "endless":
                endless = True; chunked = True; parts = parts[1:]; continue
            if parts[0] == "claim" and len(parts) >= 2:
                claim = int(parts[1]); parts = parts[2:]; continue
            if parts[0] == "nolength":
                chunked = True; parts = parts[1:]; continue
            if parts[0] == "type" and len(parts) >= 2:
                ctype = parts[1].replace("_", "/"); parts = parts[2:]; continue
            if parts[0] == "redirect":
                self.send_response(302)
                self.send_header("Location", "/" + "/".join(urllib.parse.quote(p) for p in parts[1:]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            break
        full = os.path.realpath(os.path.join(self.server.root, *parts))
        if not full.startswith(self.server.root) or not os.path.isfile(full):
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return
        size = os.path.getsize(full)
        start, end = 0, size - 1
        status = 200
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and not chunked and claim is None:
            a, _, b = rng[6:].split(",")[0].partition("-")
            if a:
                start = int(a)
                end = int(b) if b else size - 1
            else:
                start = max(0, size - int(b))
            end = min(end, size - 1)
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        if ctype is None:
            ext = os.path.splitext(full)[1].lower()
            ctype = {".m3u8": "application/vnd.apple.mpegurl", ".mp4": "video/mp4", ".ts": "video/mp2t",
                     ".json": "application/json", ".zip": "application/zip", ".key": "application/octet-stream",
                     ".m4s": "video/iso.segment"}.get(ext, "application/octet-stream")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        if chunked:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(claim if claim is not None else end - start + 1))
        self.end_headers()
        if head:
            return
        if drip is not None or endless or claim is not None:
            self.send_hostile(full, drip, endless, claim)
            return
        with open(full, "rb") as f:
            f.seek(start)
            left = end - start + 1
            if cut is not None:
                # The cut is a share of the whole file, wherever the range starts.
                left = max(0, min(left, int(size * cut) - start))
            block = 64 * 1024 if rate is None else max(1, rate // 10)
            try:
                while left > 0:
                    data = f.read(min(block, left))
                    if not data:
                        break
                    self.wfile.write(data)
                    self.wfile.flush()
                    left -= len(data)
                    if rate is not None:
                        time.sleep(0.1)
            except (BrokenPipeError, ConnectionResetError):
                return
        if cut_mode == "stall":
            # Hold the connection without a byte more until the client gives up.
            self.close_connection = True
            try:
                while self.connection.recv(1, socket.MSG_PEEK) != b"":
                    time.sleep(0.2)
            except (OSError, ValueError):  # TLS sockets do not peek: just wait
                time.sleep(600)
        elif cut_mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


    def send_hostile(self, full, drip, endless, claim):
        """The file one byte at a time (drip), or followed by zero bytes for ever or up to claim."""
        with open(full, "rb") as f:
            data = f.read()
        self.close_connection = True
        try:
            if drip is not None:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(drip)
                return
            self.wfile.write(data)
            sent, zeros = len(data), bytes(256 * 1024)
            while endless or sent < claim:
                block = zeros if endless else zeros[:min(len(zeros), claim - sent)]
                self.wfile.write(block)
                sent += len(block)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def _exit_when_parent_closes_stdin():
    while sys.stdin.buffer.read(65536):
        pass
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--cert-dir", default=None)
    ap.add_argument("--log", default=None)
    ap.add_argument("--port", type=int, default=0, help="listen on this port (default: any free one)")
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.root = os.path.realpath(args.root)
    server.log_path = args.log
    if args.tls:
        cert_dir = args.cert_dir or args.root
        cert, key = os.path.join(cert_dir, "server.crt"), os.path.join(cert_dir, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # The test holds our stdin open; when it ends (even by a crash) stdin closes and we go too,
    # so an aborted test never leaves a server holding the test runner's output open.
    threading.Thread(target=_exit_when_parent_closes_stdin, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
