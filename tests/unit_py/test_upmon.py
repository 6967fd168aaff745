#!/usr/bin/env python3
# Drives upmon, the upstream monitor, the way the program does: handshakes,
# plain lines, compressed frames built here with zlib, raw bytes, and the
# server commands as the client sees them. Every wait has a deadline on the
# monitor's event log.
#   python3 tests/unit_py/test_upmon.py [--upmon PATH]   (else $UPMON, else build/native/upmon)

import argparse
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UPMON = os.environ.get("UPMON") or os.path.join(ROOT, "build", "native", "upmon")

HANDSHAKE = [b"#Test\r\n", b"#51.500000\r\n", b"#-0.123456\r\n"]
RECORD1 = b"@001A2B3C4D5E5D48;\r\n"
RECORD2 = b"@001A2B3C4D5E5D4840D6202CC3;\r\n"
RECORD3 = b"@001A2B3C4D5E8D4840D6202CC371C32CE0576098;\r\n"
TEXT = b"*8D4840D6202CC371C32CE0576098;\r\n"
ORIGINAL = b"#SET OUT DATE ORIGINAL\r\n"
TEXT_COMMAND = b"#SET OUT DATE TEXT\r\n"


def frame(payload, kind=0x65, length=None):
    """A compressed frame as the program sends it: DLE STX, header, payload, DLE ETX, DLEs doubled."""
    length = len(payload) + 4 if length is None else length
    body = bytes([kind]) + length.to_bytes(2, "big") + b"\0" + payload
    return b"\x10\x02" + body.replace(b"\x10", b"\x10\x10") + b"\x10\x03"


def text_lines(total):
    """Text lines ("*" hex ";" CR LF) adding up to exactly `total` bytes."""
    lines = []
    while total > 0:
        size = total if total <= 80 else 40
        lines.append(b"*" + b"A" * (size - 4) + b";\r\n")
        total -= size
    return lines


def stored_payload(payload_length):
    """Lines whose stored (level 0) zlib stream is exactly `payload_length` bytes."""
    lines = text_lines(payload_length - 11)   # 2 header + 5 block header + 4 Adler-32
    payload = zlib.compress(b"".join(lines), 0)
    assert len(payload) == payload_length, len(payload)
    return lines, payload


def payload_with_dles():
    """Record lines whose default zlib stream holds several 0x10 bytes."""
    for seed in range(1000):
        lines = [b"@%012X%014X;\r\n" % (seed * 7919 + i, (seed * 104729 + i * 31337) % (1 << 56)) for i in range(6)]
        payload = zlib.compress(b"".join(lines))
        if payload.count(0x10) >= 2:
            return lines, payload
    raise AssertionError("no payload with DLE bytes found")


def recv_exact(sock, count, timeout=10):
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class Client:
    def __init__(self, sock, conn):
        self.sock, self.conn = sock, conn


class Monitor:
    """One upmon process with its event log tailed."""

    def __init__(self, parent, *extra):
        workdir = tempfile.mkdtemp(dir=parent)
        self.log_path = os.path.join(workdir, "events.jsonl")
        self.out_path = os.path.join(workdir, "stdout.txt")
        command = [UPMON, "--port", "0", "--log", self.log_path, "--control-stdin", "--quiet", *extra]
        if UPMON.endswith(".exe") and os.name != "nt":
            command.insert(0, "wine")
        with open(self.out_path, "wb") as out, open(os.path.join(workdir, "stderr.txt"), "wb") as err:
            self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err)
        self.events, self._log, self._partial = [], None, b""
        first = self._wait_first_line()
        match = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)", first)
        assert match, "first stdout line: %r" % first
        self.port = int(match.group(1))

    def _wait_first_line(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.out_path, "rb") as out:
                text = out.read()
            if b"\n" in text:
                return text.split(b"\n")[0].decode().rstrip("\r")
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("upmon printed no listening line")

    def poll(self):
        if self._log is None:
            if not os.path.exists(self.log_path):
                return
            self._log = open(self.log_path, "rb")
        data = self._partial + self._log.read()
        *lines, self._partial = data.split(b"\n")
        self.events.extend(json.loads(line) for line in lines)

    def wait(self, predicate, start=0, timeout=10, what="event"):
        deadline, index = time.monotonic() + timeout, start
        while True:
            self.poll()
            while index < len(self.events):
                if predicate(self.events[index]):
                    return self.events[index]
                index += 1
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s" % what)
            time.sleep(0.01)

    def until(self, condition, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s" % what)
            time.sleep(0.01)

    def send_command(self, text):
        self.poll()
        start = len(self.events)
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()
        return start

    def command(self, text, timeout=10):
        start = self.send_command(text)
        return self.wait(lambda e: e["event"] in ("done", "error") and e.get("command") == text,
                         start, timeout, "answer to %r" % text)

    def connect(self, mode=b"#TEXT", name=b"#Test\r\n"):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        peer = "127.0.0.1:%d" % sock.getsockname()[1]
        conn = self.wait(lambda e: e["event"] == "connect" and e["peer"] == peer, what="connect")["conn"]
        if mode is not None:
            sock.sendall(name + HANDSHAKE[1] + HANDSHAKE[2] + mode + b"\r\n")
            self.wait(lambda e: e["event"] == "handshake" and e["conn"] == conn, what="handshake")
        return Client(sock, conn)

    def of(self, conn, *kinds):
        self.poll()
        return [e for e in self.events if e.get("conn") == conn and e["event"] in kinds]

    def closed(self, conn, timeout=10):
        return self.wait(lambda e: e["event"] == "close" and e["conn"] == conn, timeout=timeout, what="close")

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        if self._log:
            self._log.close()


def finish(mon, client):
    """Ends the client's side and returns the monitor's close event."""
    client.sock.shutdown(socket.SHUT_WR)
    event = mon.closed(client.conn)
    client.sock.close()
    return event


def setUpModule():
    if not os.path.exists(UPMON):
        print("test_upmon: skipped, no upmon at %s" % UPMON, file=sys.stderr)
        raise unittest.SkipTest("upmon not built at %s (build it, or pass --upmon PATH)" % UPMON)


class WireTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="upmon-")
        cls.mon = Monitor(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.mon.stop()
        cls.tmp.cleanup()

    def test_listening_is_first_event(self):
        self.mon.poll()
        self.assertEqual(self.mon.events[0], {"event": "listening", "port": self.mon.port, "address": "127.0.0.1"})

    def test_handshakes(self):
        name = b"#Caf\xe9 \"q\" \\ \x01\r\n"
        cases = [  # (lines, error line or None, compress)
            ([name, *HANDSHAKE[1:], b"#TEXT\r\n"], None, False),
            ([name, *HANDSHAKE[1:], b"#BINARY\r\n"], None, False),
            ([name, *HANDSHAKE[1:], b"#TEXT:COMPRESS\r\n"], None, True),
            ([name, *HANDSHAKE[1:], b"#BINARY:COMPRESS\r\n"], None, True),
            ([b"Test\r\n", *HANDSHAKE[1:], b"#TEXT\r\n"], 1, False),
            ([HANDSHAKE[0], b"#51.5\r\n", HANDSHAKE[2], b"#TEXT\r\n"], 2, False),
            ([*HANDSHAKE[:2], b"#-200.000000\r\n", b"#TEXT\r\n"], 3, False),
            ([*HANDSHAKE, b"#TEXT\n"], 4, False),
            ([*HANDSHAKE, b"#JSON\r\n"], 4, False),
        ]
        for lines, bad_line, compress in cases:
            with self.subTest(lines=lines):
                client = self.mon.connect(None)
                client.sock.sendall(b"".join(lines))
                event = self.mon.wait(lambda e: e["event"] == "handshake" and e["conn"] == client.conn)
                self.assertEqual([s.encode("latin-1") for s in event["lines"]], lines)
                self.assertEqual((event["ok"], event["compress"]), (bad_line is None, compress))
                errors = [e["line"] for e in self.mon.of(client.conn, "error")]
                self.assertEqual(errors, [] if bad_line is None else [bad_line])
                finish(self.mon, client)

    def test_plain_lines(self):
        cases = [  # the classifier's rules: records by exact shape, text by first byte, CR LF last
            (RECORD1, "record1"), (RECORD2, "record2"), (RECORD3, "record3"), (TEXT, "text"),
            (b"@12;\r\n", "text"), (RECORD2.lower(), "text"), (b"MSG,3,1,1,4840D6,1\r\n", "text"),
            (TEXT[:-2] + b"\n", "malformed"), (b"#SET OUT\r\n", "malformed"), (b"\r\n", "malformed"),
            (b"*AB\x00CD;\r\n", "malformed"), (b"*AB\rCD;\r\n", "malformed"), (b"MS\r\n", "malformed"),
            (b"*\xff\xe9;\r\n", "text"),
        ]
        client = self.mon.connect(b"#BINARY")
        stream = b"".join(line for line, _ in cases)
        client.sock.sendall(stream[:45])   # splits a line between two reads
        client.sock.sendall(stream[45:])
        counts = finish(self.mon, client)["counts"]
        got = [(e["text"].encode("latin-1"), e["form"]) for e in self.mon.of(client.conn, "line")]
        self.assertEqual(got, cases)
        for form in ("record1", "record2", "record3", "text", "malformed"):
            self.assertEqual(counts[form], sum(1 for _, f in cases if f == form), form)
        self.assertEqual(counts["wire_bytes"], sum(map(len, HANDSHAKE)) + len(b"#BINARY\r\n") + len(stream))

    def test_compressed_frames(self):
        dle_lines, dle_payload = payload_with_dles()
        cases = [  # (lines, payload)
            ([RECORD2, TEXT], zlib.compress(RECORD2 + TEXT)),
            (dle_lines, dle_payload),
            stored_payload(0x110 - 4),    # length field 0x0110: low byte is DLE
            stored_payload(0x1010 - 4),   # length field 0x1010: both bytes DLE
        ]
        client = self.mon.connect(b"#BINARY:COMPRESS")
        frames = [frame(payload) for _, payload in cases]
        self.assertIn(b"\x10\x10", frames[1])
        client.sock.sendall(b"".join(frames))
        counts = finish(self.mon, client)["counts"]
        got = [(e["wire"], e["payload"], e["inflated"]) for e in self.mon.of(client.conn, "frame")]
        self.assertEqual(got, [(len(f), len(p), len(b"".join(lines))) for f, (lines, p) in zip(frames, cases)])
        texts = [e["text"].encode("latin-1") for e in self.mon.of(client.conn, "line")]
        self.assertEqual(texts, [line for lines, _ in cases for line in lines])
        self.assertEqual((counts["frames"], counts["frame_errors"], counts["inflate_errors"]), (4, 0, 0))

    def test_frame_errors_resynchronise(self):
        good = zlib.compress(RECORD2)
        cut = frame(zlib.compress(TEXT * 3))
        cut = next(cut[:n] for n in range(12, len(cut)) if (len(cut[:n]) - len(cut[:n].rstrip(b"\x10"))) % 2 == 0)
        steps = [  # (bytes, events the monitor reports for them)
            (frame(good), ["frame"]),
            (frame(good, length=len(good) + 5), ["frame-error"]),
            (cut + frame(good), ["frame-error", "frame"]),
            (frame(good, kind=0x66), ["frame-error"]),
            (b"junk", ["frame-error"]),
            (frame(b"\x00not zlib"), ["inflate-error"]),
            (frame(zlib.compress(TEXT + b"*AB")), ["frame", "error"]),
            (frame(good), ["frame"]),
        ]
        client = self.mon.connect(b"#TEXT:COMPRESS")
        client.sock.sendall(b"".join(data for data, _ in steps))
        counts = finish(self.mon, client)["counts"]
        kinds = [e["event"] for e in self.mon.of(client.conn, "frame", "frame-error", "inflate-error", "error")]
        self.assertEqual(kinds, [k for _, ks in steps for k in ks])
        texts = [e["text"].encode("latin-1") for e in self.mon.of(client.conn, "line")]
        self.assertEqual(texts, [RECORD2, RECORD2, TEXT, b"*AB", RECORD2])
        self.assertEqual((counts["frames"], counts["frame_errors"], counts["inflate_errors"]), (5, 4, 1))
        self.assertEqual((counts["stray_bytes"], counts["record2"], counts["malformed"]), (4, 3, 1))

    def test_commands_reach_client(self):
        client = self.mon.connect(b"#TEXT")
        cases = [  # (command, bytes the client must get)
            ("original %d", ORIGINAL),
            ("text %d", TEXT_COMMAND),
            ("send 00107F80FF %d", bytes.fromhex("00107F80FF")),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.mon.command(command % client.conn)["event"], "done")
                self.assertEqual(recv_exact(client.sock, len(expected)), expected)
        answer = self.mon.command("junk 100000 %d" % client.conn)
        self.assertEqual((answer["event"], answer["conn"]), ("done", client.conn))
        self.assertEqual(len(recv_exact(client.sock, 100000)), 100000)
        sent = [(e["what"], e["bytes"]) for e in self.mon.of(client.conn, "sent")]
        self.assertEqual(sent, [("original", 24), ("text", 20), ("bytes", 5), ("junk", 100000)])
        finish(self.mon, client)

    def test_raw_mode(self):
        raw = bytes.fromhex("1A32001A1A2B3C4D5E8C5D4840D6202CC3") * 3
        cases = [  # (mode, how raw bytes and lines travel)
            (b"#BINARY", lambda data: data),
            (b"#BINARY:COMPRESS", lambda data: frame(zlib.compress(data))),
        ]
        for mode, wrap in cases:
            with self.subTest(mode=mode):
                client = self.mon.connect(mode)
                self.assertEqual(self.mon.command("original %d" % client.conn)["event"], "done")
                self.assertEqual(recv_exact(client.sock, len(ORIGINAL)), ORIGINAL)
                client.sock.sendall(wrap(raw))
                hexes = lambda: "".join(e["hex"] for e in self.mon.of(client.conn, "raw"))
                self.mon.until(lambda: hexes() == raw.hex().upper(), what="raw bytes")
                self.assertEqual(self.mon.command("text %d" % client.conn)["event"], "done")
                self.assertEqual(recv_exact(client.sock, len(TEXT_COMMAND)), TEXT_COMMAND)
                client.sock.sendall(wrap(RECORD2))
                counts = finish(self.mon, client)["counts"]
                self.assertEqual((counts["raw_bytes"], counts["record2"], counts["malformed"]), (len(raw), 1, 0))

    def test_close_and_reset(self):
        cases = [  # (commands in one go, what the client gets first, how it ends, close "by")
            (["close %d"], b"", None, "monitor"),
            (["reset %d"], b"", ConnectionResetError, "monitor-reset"),
            (["original %d", "close %d"], ORIGINAL, None, "monitor"),
        ]
        for commands, first, error, by in cases:
            with self.subTest(commands=commands):
                client = self.mon.connect(b"#TEXT")
                for command in commands:
                    self.mon.send_command(command % client.conn)
                self.mon.wait(lambda e: e["event"] == "done" and e.get("command") == commands[-1] % client.conn)
                self.assertEqual(self.mon.closed(client.conn)["by"], by)
                if error:
                    self.assertRaises(error, recv_exact, client.sock, 1)
                else:
                    self.assertEqual(recv_exact(client.sock, len(first) + 1), first)
                client.sock.close()

    def test_stall_stops_reading(self):
        line = b"*" + b"0123456789ABCDEF" * 256 + b";\r\n"
        chunk = line * 16
        client = self.mon.connect(b"#TEXT")
        self.assertEqual(self.mon.command("stall 3 %d" % client.conn)["event"], "done")
        client.sock.setblocking(False)
        total, pending, limit = 0, memoryview(chunk), 64 << 20
        while total < limit:
            try:
                sent = client.sock.send(pending)
            except BlockingIOError:
                break
            total, pending = total + sent, pending[sent:] or memoryview(chunk)
        self.assertLess(total, limit, "monitor kept reading while stalled")
        _, writable, _ = select.select([], [client.sock], [], 0.3)
        self.assertEqual(writable, [], "socket drained while stalled")
        self.assertEqual(self.mon.of(client.conn, "line"), [])
        self.mon.wait(lambda e: e["event"] == "resumed" and e["conn"] == client.conn)
        client.sock.setblocking(True)
        client.sock.settimeout(20)
        client.sock.sendall(pending)
        total += len(pending)
        counts = finish(self.mon, client)["counts"]
        self.assertEqual((counts["text"], counts["malformed"]), (total // len(line), 0))

    def test_two_connections_counted_apart(self):
        first = self.mon.connect(b"#TEXT")
        second = self.mon.connect(b"#BINARY:COMPRESS")
        for _ in range(3):
            first.sock.sendall(RECORD2)
            second.sock.sendall(frame(zlib.compress(TEXT * 2)))
        # Bytes still unread when ORIGINAL goes out would count as raw.
        self.mon.until(lambda: len(self.mon.of(second.conn, "line")) == 6, what="second's lines")
        self.assertEqual(self.mon.command("original")["conn"], second.conn)   # the newest
        self.assertEqual(recv_exact(second.sock, len(ORIGINAL)), ORIGINAL)
        first.sock.setblocking(False)
        self.assertRaises(BlockingIOError, first.sock.recv, 1)
        first.sock.setblocking(True)
        a, b = finish(self.mon, first)["counts"], finish(self.mon, second)["counts"]
        self.assertEqual((a["record2"], a["text"], a["frames"]), (3, 0, 0))
        self.assertEqual((b["record2"], b["text"], b["frames"]), (0, 6, 3))

    def test_bad_commands(self):
        client = self.mon.connect(b"#TEXT")
        for command in ("bogus", "original 99999", "original x", "junk", "junk -5", "send 0G",
                        "send 123", "stall soon", "quit now", "close 1 2 3 4"):
            with self.subTest(command=command):
                self.assertEqual(self.mon.command(command)["event"], "error")
        finish(self.mon, client)


class LifecycleTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upmon-")
        self.addCleanup(self.tmp.cleanup)

    def test_endings(self):
        cases = [  # (how the monitor is told to end, "stopped" reason)
            ("quit", "quit"),
            ("eof", "end of input"),
            ("sigterm", "signal"),
        ]
        for how, why in cases:
            with self.subTest(how=how):
                if how == "sigterm" and UPMON.endswith(".exe"):
                    self.skipTest("no POSIX signals for the Windows build")
                mon = Monitor(self.tmp.name)
                client = mon.connect(b"#TEXT")
                client.sock.sendall(RECORD2)
                mon.wait(lambda e: e["event"] == "line")
                if how == "quit":
                    mon.send_command("quit")
                elif how == "eof":
                    mon.proc.stdin.close()
                else:
                    mon.proc.send_signal(signal.SIGTERM)
                self.assertEqual(mon.proc.wait(15), 0)
                self.assertEqual(mon.closed(client.conn)["counts"]["record2"], 1)
                self.assertEqual(mon.wait(lambda e: e["event"] == "stopped")["why"], why)
                self.assertEqual(recv_exact(client.sock, 1), b"")
                client.sock.close()
                mon.stop()

    def test_bind_only_loopback(self):
        for address in ("10.0.0.1", "0.0.0.0", "localhost", "127.0.0.256", "::", "127.1"):
            with self.subTest(address=address):
                command = [UPMON, "--port", "0", "--bind", address]
                if UPMON.endswith(".exe") and os.name != "nt":
                    command.insert(0, "wine")
                result = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"loopback", result.stderr + result.stdout)


def main():
    global UPMON
    parser = argparse.ArgumentParser()
    parser.add_argument("--upmon", default=UPMON, help="the upmon program (default $UPMON, else build/native/upmon)")
    args, rest = parser.parse_known_args()
    UPMON = os.path.abspath(args.upmon)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
