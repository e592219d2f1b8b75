#!/usr/bin/env python3
"""bench/slow_clients.py PORT MODE COUNT SECONDS: holds COUNT slow connections to 127.0.0.1:PORT.

MODE half:      each connection sends a request head a byte at a time, one byte a second, and
                is opened again when the server closes it.
MODE keepalive: each connection sends a whole GET /healthz every 4 s on one kept-alive
                connection, and reads the answers.

The connections come from the loopback addresses 127.0.0.10 upwards, 50 from each, so that a
limit per client address does not refuse them all. Ends after SECONDS; prints how many
connections the server closed or refused and how many answers it sent.
"""
import selectors
import socket
import sys
import time

port, mode, count, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
host = f"127.0.0.1:{port}"
head = f"GET /healthz HTTP/1.1\r\nHost: {host}\r\nX-Slow: " + "a" * 10000
whole = f"GET /healthz HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
sel = selectors.DefaultSelector()
stats = {"closed": 0, "answers": 0, "refused": 0}


class Slow:
    def __init__(self, index):
        self.index = index
        self.open()

    def open(self):
        self.sock = socket.socket()
        self.sock.bind((f"127.0.0.{10 + self.index // 50}", 0))
        try:
            self.sock.connect(("127.0.0.1", port))
        except OSError:
            stats["refused"] += 1
        self.sock.setblocking(False)
        self.sent = 0
        self.next = time.monotonic() + (self.index % 40) / 10
        sel.register(self.sock, selectors.EVENT_READ, self)

    def readable(self):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if data:
            stats["answers"] += data.count(b"HTTP/1.1 ")
            return
        stats["closed"] += 1
        sel.unregister(self.sock)
        self.sock.close()
        self.open()

    def tick(self, now):
        if now < self.next:
            return
        try:
            if mode == "half":
                self.sock.send(head[self.sent].encode())
                self.sent = (self.sent + 1) % len(head)
                self.next = now + 1
            else:
                self.sock.send(whole)
                self.next = now + 4
        except OSError:
            self.next = now + 1


clients = [Slow(i) for i in range(count)]
end = time.monotonic() + seconds
while (now := time.monotonic()) < end:
    for key, _ in sel.select(timeout=0.05):
        key.data.readable()
    for c in clients:
        c.tick(now)
print(f"{mode} {count}: {stats['closed']} closed by the server, {stats['answers']} answers, "
      f"{stats['refused']} refused")
