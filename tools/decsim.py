#!/usr/bin/env python3
"""decsim: a stand-in for the TCP port of a receiver's decoder (an SDR
decoder serves binary records on 30005 and text lines on 30002 by
convention), for the tests of skyrelay's TCP source. It listens on
127.0.0.1 and behaves as such decoders do:

- every byte fed goes to every client connected at that moment, in order;
- a client that falls more than `cutoff` bytes behind (its backlog here,
  not counting what the kernel buffers) is dropped at once, as decoders
  keep no longer backlog for a client;
- on a quiet connection a keep-alive goes out about once a second: in
  binary form a type '1' record whose timestamp, level and data are all
  zero, in text form the line "*0000;";
- what a client sends (the receiver's commands) is kept.

The server can close every client, stop listening and listen again on the
same port, to play a decoder that restarts.
"""
import select
import socket
import threading
import time

BINARY_KEEPALIVE = b"\x1a1" + b"\x00" * 9
TEXT_KEEPALIVE = b"*0000;\n"


def receive_some(sock, size=65536):
    """One read of a non-blocking socket: the bytes, None when none are
    waiting, b"" when the peer closed or the connection failed."""
    try:
        return sock.recv(size)
    except BlockingIOError:
        return None
    except OSError:
        return b""


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.backlog = bytearray()
        self.received = b""
        self.last_sent = time.monotonic()


class DecoderServer:
    """One decoder port on 127.0.0.1, served by a thread of its own."""

    SEND_BUFFER = 16384

    def __init__(self, binary=True, port=0, cutoff=256 * 1024, keepalive_seconds=1.0):
        self.keepalive = BINARY_KEEPALIVE if binary else TEXT_KEEPALIVE
        self.cutoff = cutoff
        self.keepalive_seconds = keepalive_seconds
        self.lock = threading.Lock()
        self.clients = []
        self.accepted = 0          # connections accepted so far
        self.cut_off = 0           # clients dropped for falling behind
        self.max_backlog = 0       # the largest backlog any client had
        self.received = b""        # everything clients sent, in order of arrival
        self.keepalives = 0        # keep-alives sent
        self.listener = None
        self.port = port
        self.stopping = False
        self.listen()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # -- control, from the test's thread

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(8)
        listener.setblocking(False)
        self.port = listener.getsockname()[1]
        with self.lock:
            self.listener = listener

    def feed(self, data):
        """Queues `data` for every client connected now."""
        with self.lock:
            for client in self.clients:
                client.backlog += data
                self._note_backlog(client)

    def feed_paced(self, data, bytes_per_second, chunk_seconds=0.01):
        """Feeds `data` at about `bytes_per_second`, in chunks every `chunk_seconds`."""
        step = max(1, int(bytes_per_second * chunk_seconds))
        start = time.monotonic()
        for offset in range(0, len(data), step):
            due = start + offset / bytes_per_second
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            self.feed(data[offset:offset + step])

    def drained(self):
        """True when every client's backlog has gone out."""
        with self.lock:
            return all(not c.backlog for c in self.clients)

    def connected(self):
        with self.lock:
            return len(self.clients)

    def close_clients(self):
        with self.lock:
            for client in self.clients:
                client.sock.close()
            self.clients = []

    def stop_listening(self):
        with self.lock:
            if self.listener:
                self.listener.close()
            self.listener = None

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.close_clients()
        self.stop_listening()

    # -- the server's thread

    def _note_backlog(self, client):
        self.max_backlog = max(self.max_backlog, len(client.backlog))

    def _drop(self, client):
        client.sock.close()
        self.clients.remove(client)

    def _accept(self):
        try:
            sock, _ = self.listener.accept()
        except OSError:
            return
        sock.setblocking(False)
        # A small send buffer keeps the backlog here, where the cut-off can
        # see it, rather than in the kernel.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.SEND_BUFFER)
        self.clients.append(Client(sock))
        self.accepted += 1

    def _read(self, client):
        data = receive_some(client.sock)
        if data is None:
            return
        if not data:
            self._drop(client)
            return
        client.received += data
        self.received += data

    def _write(self, client):
        if len(client.backlog) > self.cutoff:
            self.cut_off += 1
            self._drop(client)
            return
        if not client.backlog:
            if time.monotonic() - client.last_sent >= self.keepalive_seconds:
                client.backlog += self.keepalive
                self.keepalives += 1
            else:
                return
        try:
            sent = client.sock.send(client.backlog)
        except BlockingIOError:
            return
        except OSError:
            self._drop(client)
            return
        del client.backlog[:sent]
        client.last_sent = time.monotonic()

    def _run(self):
        while not self.stopping:
            with self.lock:
                reads = [c.sock for c in self.clients] + ([self.listener] if self.listener else [])
                writes = [c.sock for c in self.clients if c.backlog]
            try:
                readable, writable, _ = select.select(reads, writes, [], 0.02)
            except (OSError, ValueError):
                continue   # a socket closed meanwhile
            with self.lock:
                if self.listener in readable:
                    self._accept()
                for client in list(self.clients):
                    if client.sock in readable:
                        self._read(client)
                for client in list(self.clients):
                    if client in self.clients:
                        self._write(client)
