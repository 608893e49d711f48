#!/usr/bin/env python3
"""A scripted HTTP/2 server over TLS for the tests, on the h2 package (Debian's python3-h2).

It offers only h2 in ALPN and answers each request by its path:

  /ok/N/NAME      200 with N bytes (the same bytes for the same NAME)
  /reset/N/NAME   a header that announces N bytes, half of them, then RST_STREAM INTERNAL_ERROR
  /long/N/NAME    a header that announces N bytes, then N + 10 of them
  /header/NAME    a header block of more than 64 KiB
  /status/NAME    two :status fields in one block
  /upper/NAME     a field name in upper case
  /silent/NAME    a header that announces 10 bytes, then nothing more on that stream

--goaway-after K: once K requests have come on a connection, it sends GOAWAY whose last stream
is the first one, answers that one only, and closes; a later connection is served as usual.
--byte-by-byte: every byte goes out in a send of its own (Nagle off), the DATA frames of the
streams interleaved. --http1: it chooses h2 in ALPN and then answers in HTTP/1.1.

Every request is appended to LOG as one line: "CONNECTION PATH".
"""
import argparse
import hashlib
import socket
import ssl
import threading

import h2.config
import h2.connection
import h2.events
import h2.errors


def body(size, name):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{name}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


class Peer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.connections = 0

    def log(self, connection, path):
        with self.lock:
            with open(self.args.log, "a") as log:
                log.write(f"{connection} {path}\n")

    def send(self, sock, data):
        if self.args.byte_by_byte:
            for i in range(len(data)):
                sock.sendall(data[i:i + 1])
        else:
            sock.sendall(data)

    def drain(self, sock):
        # Reads until the client lets go, as a server that ends a connection on purpose does:
        # closing with some of its bytes unread would reset the connection, and the client,
        # perhaps still writing, would see the reset rather than what was said last.
        while True:
            try:
                if not sock.recv(65536):
                    return
            except OSError:
                return

    def serve(self, sock):
        with self.lock:
            self.connections += 1
            number = self.connections
        if self.args.http1:
            sock.recv(65536)
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            self.drain(sock)
            return
        config = h2.config.H2Configuration(client_side=False, validate_outbound_headers=False,
                                           normalize_outbound_headers=False,
                                           validate_inbound_headers=False)
        conn = h2.connection.H2Connection(config=config)
        conn.initiate_connection()
        self.send(sock, conn.data_to_send())
        requests = 0
        first = None
        pending = {}  # stream id -> bytes still to send
        going_away = False
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    headers = dict((k.decode() if isinstance(k, bytes) else k,
                                    v.decode() if isinstance(v, bytes) else v)
                                   for k, v in event.headers)
                    path = headers.get(":path", "")
                    self.log(number, path)
                    requests += 1
                    if first is None:
                        first = event.stream_id
                    if self.args.goaway_after and requests >= self.args.goaway_after:
                        going_away = True
                    if not going_away or event.stream_id == first:
                        self.answer(conn, event.stream_id, path, pending)
                elif isinstance(event, h2.events.WindowUpdated):
                    pass
            self.flush(sock, conn, pending)
            if going_away and first not in pending:
                # The first stream has its whole answer; every later one was never taken.
                conn.close_connection(last_stream_id=first)
                self.send(sock, conn.data_to_send())
                self.drain(sock)
                return

    def answer(self, conn, stream, path, pending):
        parts = path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        if kind in ("ok", "reset", "long"):
            size = int(parts[2])
            name = parts[3] if len(parts) > 3 else ""
            content = body(size, name)
            conn.send_headers(stream, [(":status", "200"), ("content-length", str(size))])
            if kind == "reset":
                pending[stream] = (content[:size // 2], "reset")
            elif kind == "long":
                pending[stream] = (content + b"0123456789", "end")
            else:
                pending[stream] = (content, "end")
        elif kind == "header":
            fields = [(":status", "200")] + [(f"x-filler-{i}", "v" * 1000) for i in range(70)]
            conn.send_headers(stream, fields, end_stream=True)
        elif kind == "status":
            conn.send_headers(stream, [(":status", "200"), (":status", "404")], end_stream=True)
        elif kind == "upper":
            conn.send_headers(stream, [(":status", "200"), ("X-Upper", "v")], end_stream=True)
        elif kind == "silent":
            conn.send_headers(stream, [(":status", "200"), ("content-length", "10")])
        else:
            conn.send_headers(stream, [(":status", "404"), ("content-length", "0")],
                              end_stream=True)

    def flush(self, sock, conn, pending):
        # Each stream's bytes in turns of one frame, as far as the windows let them go.
        while pending:
            moved = False
            for stream in list(pending):
                content, end = pending[stream]
                room = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size)
                if content and room > 0:
                    piece, content = content[:room], content[room:]
                    conn.send_data(stream, piece)
                    moved = True
                if not content:
                    if end == "reset":
                        conn.reset_stream(stream, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
                    else:
                        conn.end_stream(stream)
                    del pending[stream]
                    moved = True
                else:
                    pending[stream] = (content, end)
            self.send(sock, conn.data_to_send())
            if not moved:
                break
        self.send(sock, conn.data_to_send())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--goaway-after", type=int, default=0)
    parser.add_argument("--byte-by-byte", action="store_true")
    parser.add_argument("--http1", action="store_true")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    peer = Peer(args)
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def run(raw=raw):
            try:
                with context.wrap_socket(raw, server_side=True) as sock:
                    peer.serve(sock)
            except (OSError, ssl.SSLError):
                pass

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
