#!/usr/bin/env python3
# Checks the receiver simulator against small independent models: a Mode S
# parity check, a binary record decoder and the text line filter skyrelay
# applies.

import os
import pty
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import rxsim  # noqa: E402

RXSIM = os.path.join(TOOLS, "rxsim.py")
LENGTHS = {0x31: 2, 0x32: 7, 0x33: 14}


def parity_residual(message):
    """Remainder of the whole message by x^24 + ... (0x1FFF409)."""
    value = int.from_bytes(message, "big")
    for shift in range(len(message) * 8 - 1, 23, -1):
        if value >> shift & 1:
            value ^= 0x1FFF409 << (shift - 24)
    return value


def decode_records(wire):
    """Splits a binary stream into (type, timestamp, level, message)."""
    records, pos = [], 0
    while pos < len(wire):
        assert wire[pos] == 0x1A, "record must open with 0x1A at %d" % pos
        kind, pos, body = wire[pos + 1], pos + 2, bytearray()
        while len(body) < 7 + LENGTHS[kind]:
            byte = wire[pos]
            if byte == 0x1A:
                assert wire[pos + 1] == 0x1A, "lone 0x1A inside record at %d" % pos
                pos += 1
            body.append(byte)
            pos += 1
        records.append((kind, int.from_bytes(body[:6], "big"), body[6], bytes(body[7:])))
    return records


def line_of(record):
    kind, timestamp, level, message = record
    return b"@%012X%s;\r\n" % (timestamp, message.hex().upper().encode())


def filter_text(stream):
    """Lines skyrelay passes on from a text stream."""
    passed = []
    for line in stream.replace(b"\r\n", b"\n").split(b"\n"):
        line = line.rstrip(b"\r")
        if line[:1] in (b"*", b"@") or line[:3] == b"MSG":
            passed.append(line + b"\r\n")
    return passed


def run_cli(*args, **kwargs):
    return subprocess.run([sys.executable, RXSIM, *args], capture_output=True,
                          timeout=30, **kwargs)


class MessageTests(unittest.TestCase):
    records = rxsim.make_records(600, seed=7)

    def test_parity(self):
        addresses = {r.message[1:4] for r in self.records
                     if r.message[0] >> 3 in (11, 17) and len(r.message) > 2}
        for r in self.records:
            if r.type == "1":
                continue
            df = r.message[0] >> 3
            residual = parity_residual(r.message)
            if df in (11, 17):
                self.assertEqual(residual, 0, r)
            else:
                self.assertIn(df, (4, 5, 20, 21))
                self.assertIn(residual.to_bytes(3, "big"), addresses, r)

    def test_formats_match_types(self):
        allowed = {"1": None, "2": {4, 5, 11}, "3": {17, 20, 21}}
        for r in self.records:
            self.assertEqual(len(r.message), {"1": 2, "2": 7, "3": 14}[r.type])
            if allowed[r.type]:
                self.assertIn(r.message[0] >> 3, allowed[r.type])

    def test_stream_variety(self):
        levels = [r.level for r in self.records]
        self.assertEqual({r.type for r in self.records}, {"1", "2", "3"})
        self.assertTrue(any(v < 50 for v in levels) and any(v >= 50 for v in levels))
        self.assertIn(0x1A, levels)
        self.assertTrue(any(0x1A in r.timestamp.to_bytes(6, "big") for r in self.records))
        self.assertTrue(any(0x1A in r.message for r in self.records))

    def test_timestamps_follow_rate(self):
        for rate in (50, 1000):
            stamps = [r.timestamp for r in rxsim.make_records(400, seed=3, rate=rate)]
            self.assertTrue(all(b > a for a, b in zip(stamps, stamps[1:])))
            mean_gap = (stamps[-1] - stamps[0]) / (len(stamps) - 1)
            self.assertAlmostEqual(mean_gap / (12e6 / rate), 1.0, delta=0.05)

    def test_deterministic(self):
        self.assertEqual(rxsim.make_records(50, seed=7), self.records[:50])
        self.assertNotEqual(rxsim.make_records(50, seed=8), self.records[:50])
        self.assertEqual(rxsim.noise(100, 5), rxsim.noise(100, 5))
        self.assertEqual(len(rxsim.noise(100, 5)), 100)


class BinaryTests(unittest.TestCase):
    def test_worked_example(self):
        r = rxsim.Record("2", 0x001A2B3C4D5E, 0x8C, bytes.fromhex("5D4840D6202CC3"))
        self.assertEqual(r.wire(), bytes.fromhex("1A32001A1A2B3C4D5E8C5D4840D6202CC3"))
        self.assertEqual(r.line(), b"@001A2B3C4D5E5D4840D6202CC3;\r\n")

    def test_round_trip(self):
        records = rxsim.make_records(600, seed=11)
        for r in records:
            data = r.payload()
            self.assertEqual(r.wire().count(b"\x1a"), 1 + 2 * data.count(b"\x1a"))
            self.assertEqual(len(r.wire()), 2 + len(data) + data.count(b"\x1a"))
        wire, expected = rxsim.binary_stream(records)
        decoded = decode_records(wire)
        self.assertEqual([line_of(d) for d in decoded], [r.line() for r in records])
        for threshold in (0, 50, 200):
            kept = [line_of(d) for d in decoded if d[2] >= threshold]
            self.assertEqual(rxsim.expected_lines(records, threshold), kept)
        self.assertEqual(expected, rxsim.expected_lines(records, 50))


class TextTests(unittest.TestCase):
    WORKED = b"*8D4840D6202CC371C32CE0576098;\r\n"

    def test_filter_model(self):
        cases = [
            (self.WORKED, [self.WORKED]),
            (b"@001A2B3C4D5E5D4840D6202CC3;\n", [b"@001A2B3C4D5E5D4840D6202CC3;\r\n"]),
            (b"MSG,3,1\r\n", [b"MSG,3,1\r\n"]),
            (b"# note\r\n \r\n\r\nMSX,1\r\nMS\r\n *8D;\r\n", []),
        ]
        for stream, passed in cases:
            self.assertEqual(filter_text(stream), passed, stream)
        self.assertEqual(parity_residual(bytes.fromhex(self.WORKED[1:29].decode())), 0)

    def test_worked_record(self):
        message = bytes.fromhex("8D4840D6202CC371C32CE0576098")
        r = rxsim.Record("3", 0x123456, 90, message)
        forms = set()
        for seed in range(20):
            data, expected = rxsim.text_stream([r], seed=seed, junk=False)
            self.assertIn(expected, ([self.WORKED], [r.line()]))
            self.assertEqual(data, expected[0])
            forms.add(expected[0][:1])
        self.assertEqual(forms, {b"*", b"@"})

    def test_streams_match_filter(self):
        for junk in (False, True):
            for line_end in (b"\r\n", b"\n"):
                data, expected = rxsim.text_stream(300, seed=4, junk=junk, line_end=line_end)
                self.assertEqual(filter_text(data), expected)
                lines = data.split(line_end)[:-1]
                self.assertTrue(all(b"\r" not in l and b"\n" not in l for l in lines))
                self.assertEqual(len(lines) > len(expected), junk)


class OutputTests(unittest.TestCase):
    def read_pty(self, master, into):
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            into.extend(chunk)

    def test_feed_pty_raw_and_paced(self):
        master, slave = pty.openpty()
        got = bytearray()
        reader = threading.Thread(target=self.read_pty, args=(master, got))
        reader.start()
        data = bytes(range(256)) * 8 + b"\n\r\x03\x04\x11\x13\x1a"
        start = time.monotonic()
        self.assertEqual(rxsim.feed(os.ttyname(slave), data, bytes_per_second=20000), len(data))
        elapsed = time.monotonic() - start
        deadline = time.monotonic() + 5
        while len(got) < len(data) and time.monotonic() < deadline:
            time.sleep(0.01)
        os.close(slave)
        os.close(master)
        reader.join()
        self.assertEqual(bytes(got), data)
        self.assertGreater(elapsed, (len(data) - 64) / 20000 * 0.95)

    def test_feed_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "out")
            rxsim.feed(path, rxsim.noise(1000, 1), chunk=7)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), rxsim.noise(1000, 1))


class CliTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.out = os.path.join(self.tmp.name, "out")
        self.expect = os.path.join(self.tmp.name, "expect")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_forms(self):
        cases = [
            ("binary", ["--threshold", "80"], lambda d: [line_of(r) for r in decode_records(d)
                                                        if r[2] >= 80]),
            ("text", [], filter_text),
            ("text", ["--line-end", "lf", "--no-junk"], filter_text),
        ]
        for form, extra, model in cases:
            result = run_cli("--form", form, "--rate", "5000", "--count", "200",
                             "--out", self.out, "--expect", self.expect, *extra)
            self.assertEqual(result.returncode, 0, result.stderr)
            expected = b"".join(model(self.read(self.out)))
            self.assertEqual(self.read(self.expect), expected)
            self.assertGreater(len(expected), 0)

    def test_pacing(self):
        cases = [  # args, least seconds (None: from bytes written at 960 B/s)
            (["--rate", "40", "--duration", "0.5"], 0.45),
            (["--rate", "100000", "--count", "100", "--baud", "9600"], None),
        ]
        for args, lower in cases:
            start = time.monotonic()
            result = run_cli("--form", "binary", "--out", self.out, *args)
            elapsed = time.monotonic() - start
            self.assertEqual(result.returncode, 0, result.stderr)
            size = len(self.read(self.out))
            if lower is None:
                lower = (size - 40) / 960
            else:
                self.assertEqual(len(decode_records(self.read(self.out))), 20)
            self.assertGreater(elapsed, lower)
            self.assertLess(elapsed, lower + 1.5)

    def test_stops_cleanly(self):
        master, slave = pty.openpty()
        path = os.ttyname(slave)
        os.close(slave)
        for how in ("sigterm", "hangup"):
            proc = subprocess.Popen([sys.executable, RXSIM, "--rate", "200", "--out",
                                     path if how == "hangup" else self.out],
                                    stderr=subprocess.PIPE)
            time.sleep(0.5)
            if how == "hangup":
                os.read(master, 4096)
                os.close(master)
            else:
                proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 0, err)
            self.assertTrue(err.startswith(b"rxsim: "), err)


if __name__ == "__main__":
    unittest.main()
