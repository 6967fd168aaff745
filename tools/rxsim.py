#!/usr/bin/env python3
# rxsim: plays an ADS-B receiver for skyrelay's tests. It writes a plausible
# receiver stream (text lines or escape-framed binary records) to a pty, a
# file or stdout at a chosen pace, and can write the lines skyrelay should
# send upstream for it.

import argparse
import errno
import itertools
import os
import random
import select
import signal
import sys
import termios
import time
import tty
from dataclasses import dataclass

TICKS_PER_SECOND = 12_000_000
ESCAPE = 0x1A
MESSAGE_LENGTHS = {"1": 2, "2": 7, "3": 14}
DEFAULT_THRESHOLD = 50
DEFAULT_TS_START = 0x00012A3B4C00
CRC_GENERATOR = 0x1FFF409

# A few aircraft that keep showing up: address, callsign, squawk, altitude.
AIRCRAFT = (
    (0x4840D6, "KLM1023", "7000", 38000),
    (0x3C6586, "DLH4AB", "2514", 24025),
    (0x4B1A2C, "SWR12", "1000", 11500),  # 0x1A in the address
    (0xA1B2C3, "UAL901", "4631", 35000),
    (0x40621D, "BAW256", "3322", 6200),
)

CALLSIGN_CHARS = "#ABCDEFGHIJKLMNOPQRSTUVWXYZ##### ###############0123456789######"

JUNK_LINES = (
    b"# receiver v2.4 ready",
    b" *8D4840D6202CC371C32CE0576098;",
    b"MSX,3,1,1,4840D6,1",
    b"MS",
    b"\t@00012A3B4C005D4840D6202CC3;",
    b"OK",
    b"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
    b"+++",
)

MSG_LINE = (b"MSG,3,1,1,%06X,1,2024/05/01,12:00:00.000,"
            b"2024/05/01,12:00:00.000,%s,%d,,,52.10,4.70,,,0,0,0,0")


def crc24(data):
    """Mode S parity of `data`: remainder of data * x^24 by the generator."""
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= CRC_GENERATOR
    return crc & 0xFFFFFF


def pack_bits(fields):
    """Packs (width, value) pairs, first one most significant, into an int."""
    value = 0
    for width, field in fields:
        value = (value << width) | (field & ((1 << width) - 1))
    return value


def encode_callsign(callsign):
    """Eight 6-bit characters, space padded, as a 48-bit int."""
    return pack_bits((6, CALLSIGN_CHARS.index(ch)) for ch in callsign.ljust(8))


def encode_squawk(squawk):
    """13-bit identity field C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4."""
    a, b, c, d = (int(ch, 8) for ch in squawk)
    bit = lambda digit, weight: (digit >> weight) & 1
    return pack_bits((1, v) for v in (
        bit(c, 0), bit(a, 0), bit(c, 1), bit(a, 1), bit(c, 2), bit(a, 2), 0,
        bit(b, 0), bit(d, 0), bit(b, 1), bit(d, 1), bit(b, 2), bit(d, 2)))


def encode_altitude13(feet):
    """13-bit altitude code, 25 ft steps (M=0, Q=1)."""
    n = (feet + 1000) // 25
    return ((n >> 5) << 7) | (((n >> 4) & 1) << 5) | (1 << 4) | (n & 0xF)


def encode_altitude12(feet):
    """12-bit extended squitter altitude, 25 ft steps (Q=1)."""
    n = (feet + 1000) // 25
    return ((n >> 4) << 5) | (1 << 4) | (n & 0xF)


def finish_with_crc(head, address=0):
    """Appends the parity field: CRC alone, or CRC XOR address."""
    return head + (crc24(head) ^ address).to_bytes(3, "big")


def make_identification_me(plane, rng):
    address, callsign, squawk, feet = plane
    return pack_bits(((5, 4), (3, 0), (48, encode_callsign(callsign))))


def make_position_me(plane, rng):
    feet = plane[3] + rng.randrange(-4, 5) * 25
    return pack_bits(((5, 11), (2, 0), (1, 0), (12, encode_altitude12(feet)),
                      (1, 0), (1, rng.randrange(2)),
                      (17, rng.getrandbits(17)), (17, rng.getrandbits(17))))


def make_velocity_me(plane, rng):
    return pack_bits(((5, 19), (3, 1), (1, 0), (1, 0), (3, 0),
                      (1, rng.randrange(2)), (10, rng.randrange(1, 500)),
                      (1, rng.randrange(2)), (10, rng.randrange(1, 500)),
                      (1, 0), (1, rng.randrange(2)), (9, rng.randrange(1, 40)),
                      (2, 0), (1, 0), (7, rng.randrange(1, 20))))


def make_df17(plane, rng):
    maker = rng.choice((make_identification_me, make_position_me, make_velocity_me))
    head = bytes([0x8D]) + plane[0].to_bytes(3, "big") + maker(plane, rng).to_bytes(7, "big")
    return finish_with_crc(head)


def make_df11(plane, rng):
    return finish_with_crc(bytes([0x5D]) + plane[0].to_bytes(3, "big"))


def make_surveillance(plane, rng, df, long):
    """DF4/5 (short) or DF20/21 (long, Comm-B identification) with AP."""
    field = encode_altitude13(plane[3]) if df in (4, 20) else encode_squawk(plane[2])
    head = pack_bits(((5, df), (3, rng.choice((0, 0, 1))), (5, 0), (6, 0), (13, field)))
    head = head.to_bytes(4, "big")
    if long:
        head += pack_bits(((8, 0x20), (48, encode_callsign(plane[1])))).to_bytes(7, "big")
    return finish_with_crc(head, plane[0])


def make_mode_ac(plane, rng):
    return encode_squawk(plane[2]).to_bytes(2, "big")


def make_message(kind, plane, rng):
    if kind == "1":
        return make_mode_ac(plane, rng)
    if kind == "2":
        pick = rng.choice(("df11", "df4", "df5"))
        if pick == "df11":
            return make_df11(plane, rng)
        return make_surveillance(plane, rng, 4 if pick == "df4" else 5, False)
    pick = rng.choice(("df17", "df17", "df20", "df21"))
    if pick == "df17":
        return make_df17(plane, rng)
    return make_surveillance(plane, rng, 20 if pick == "df20" else 21, True)


def normalize_kind(kind):
    if isinstance(kind, int):
        kind = chr(kind)
    if isinstance(kind, bytes):
        kind = kind.decode("ascii")
    if kind not in MESSAGE_LENGTHS:
        raise ValueError("record type must be '1', '2' or '3', not %r" % (kind,))
    return kind


@dataclass(frozen=True)
class Record:
    """One binary receiver record: type '1', '2' or '3', 48-bit 12 MHz
    timestamp, signal level and message bytes."""
    type: str
    timestamp: int
    level: int
    message: bytes

    def __post_init__(self):
        kind = normalize_kind(self.type)
        object.__setattr__(self, "type", kind)
        object.__setattr__(self, "message", bytes(self.message))
        if len(self.message) != MESSAGE_LENGTHS[kind]:
            raise ValueError("type %s needs %d message bytes" % (kind, MESSAGE_LENGTHS[kind]))
        if not 0 <= self.timestamp < 1 << 48 or not 0 <= self.level < 256:
            raise ValueError("timestamp or level out of range")

    def payload(self):
        return self.timestamp.to_bytes(6, "big") + bytes([self.level]) + self.message

    def wire(self):
        """The record as the receiver sends it, data 0x1A bytes doubled."""
        body = self.payload().replace(b"\x1a", b"\x1a\x1a")
        return bytes([ESCAPE]) + self.type.encode("ascii") + body

    def line(self):
        """The line skyrelay makes of the record."""
        return b"@%012X%s;\r\n" % (self.timestamp, self.message.hex().upper().encode("ascii"))

    def star_line(self):
        return b"*%s;\r\n" % self.message.hex().upper().encode("ascii")


def draw_level(rng):
    roll = rng.random()
    if roll < 0.08:
        return ESCAPE
    if roll < 0.12:
        return rng.choice((DEFAULT_THRESHOLD - 1, DEFAULT_THRESHOLD))
    if roll < 0.35:
        return rng.randrange(0, DEFAULT_THRESHOLD)
    return rng.randrange(DEFAULT_THRESHOLD, 256)


def draw_timestamp(index, previous, rng, ts_start, rate):
    interval = TICKS_PER_SECOND / rate
    ts = ts_start + round(index * interval) + rng.randrange(max(1, int(interval // 4)))
    if rng.random() < 0.1:
        nudged = (ts & ~0xFF) | ESCAPE
        ts = nudged if nudged >= ts else nudged + 0x100
    if previous is not None and ts <= previous:
        ts = previous + 1
    return ts & ((1 << 48) - 1)


def generate_records(seed=1, kinds=("1", "2", "3"), ts_start=DEFAULT_TS_START, rate=1000.0):
    """Endless, seed-determined sequence of records, `rate` per second."""
    rng = random.Random(seed)
    kinds = [normalize_kind(k) for k in kinds]
    previous = None
    for index in itertools.count():
        kind = rng.choice(kinds)
        plane = rng.choice(AIRCRAFT)
        message = make_message(kind, plane, rng)
        previous = draw_timestamp(index, previous, rng, ts_start, rate)
        yield Record(kind, previous, draw_level(rng), message)


def make_records(count, seed=1, kinds=("1", "2", "3"), ts_start=DEFAULT_TS_START, rate=1000.0):
    return list(itertools.islice(generate_records(seed, kinds, ts_start, rate), count))


def as_records(records_or_count, seed):
    if isinstance(records_or_count, int):
        return make_records(records_or_count, seed=seed)
    return list(records_or_count)


def make_junk(rng, line_end):
    """Lines a receiver may mix in: (bytes, lines that pass)."""
    roll = rng.random()
    if roll < 0.15:
        return rng.choice(JUNK_LINES) + line_end, []
    if roll < 0.20:
        return line_end, []
    if roll < 0.25:
        address, callsign, _, feet = rng.choice(AIRCRAFT)
        line = MSG_LINE % (address, callsign.encode("ascii"), feet)
        return line + line_end, [line + b"\r\n"]
    return b"", []


def make_text_unit(record, rng, junk, line_end):
    """One record as a text line, maybe with junk before it."""
    data, passed = make_junk(rng, line_end) if junk else (b"", [])
    line = record.line() if rng.random() < 0.6 else record.star_line()
    return data + line[:-2] + line_end, passed + [line]


def text_stream(records_or_count, seed=1, junk=True, line_end=b"\r\n"):
    """Text receiver stream: (bytes fed, lines skyrelay passes on)."""
    rng = random.Random(seed + 0x5EED)
    data, expected = [], []
    for record in as_records(records_or_count, seed):
        chunk, passed = make_text_unit(record, rng, junk, line_end)
        data.append(chunk)
        expected.extend(passed)
    return b"".join(data), expected


def expected_lines(records, threshold=DEFAULT_THRESHOLD):
    return [record.line() for record in records if record.level >= threshold]


def binary_stream(records_or_count, threshold=DEFAULT_THRESHOLD, seed=1):
    """Binary receiver stream: (bytes fed, lines sent at `threshold`)."""
    records = as_records(records_or_count, seed)
    return b"".join(r.wire() for r in records), expected_lines(records, threshold)


def noise(n, seed=0):
    return random.Random(seed).randbytes(n)


def sleep_until(deadline):
    delay = deadline - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def make_raw(fd):
    """Raw mode for a tty so bytes pass unchanged; returns the old settings."""
    if not os.isatty(fd):
        return None
    saved = termios.tcgetattr(fd)
    tty.setraw(fd, termios.TCSANOW)
    return saved


def open_output(path):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOCTTY, 0o644)
    make_raw(fd)
    return fd


def write_all(fd, data):
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            select.select([], [fd], [])


def feed(fd_or_path, data, bytes_per_second=None, chunk=64):
    """Writes `data`, paced at `bytes_per_second` from the start time (no
    drift) or as fast as possible; returns the number of bytes written."""
    own = not isinstance(fd_or_path, int)
    fd = open_output(fd_or_path) if own else fd_or_path
    if not own:
        make_raw(fd)
    try:
        start = time.monotonic()
        for offset in range(0, len(data), chunk):
            if bytes_per_second:
                sleep_until(start + offset / bytes_per_second)
            write_all(fd, data[offset:offset + chunk])
        return len(data)
    finally:
        if own:
            os.close(fd)


class Stopped(Exception):
    pass


def raise_stopped(signum, frame):
    raise Stopped()


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Simulated ADS-B receiver stream.")
    parser.add_argument("--form", choices=("text", "binary"), default="binary")
    parser.add_argument("--rate", type=float, default=100.0, help="lines per second")
    amount = parser.add_mutually_exclusive_group()
    amount.add_argument("--count", type=int)
    amount.add_argument("--duration", type=float, help="seconds")
    amount.add_argument("--forever", action="store_true", help="the default")
    target = parser.add_mutually_exclusive_group()
    target.add_argument("--out", help="pty slave, file or fifo")
    target.add_argument("--stdout", action="store_true", help="the default")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--baud", type=int, help="caps bytes/s at BAUD/10")
    parser.add_argument("--threshold", type=int, default=DEFAULT_THRESHOLD)
    parser.add_argument("--expect", help="file for the lines skyrelay should send")
    parser.add_argument("--line-end", choices=("crlf", "lf"), default="crlf")
    parser.add_argument("--no-junk", action="store_true", help="text form: records only")
    args = parser.parse_args(argv)
    if args.rate <= 0:
        parser.error("--rate must be positive")
    return args


def make_units(args):
    """Endless (bytes, expected lines) per record, as the form wants."""
    rng = random.Random(args.seed + 0x5EED)
    line_end = b"\r\n" if args.line_end == "crlf" else b"\n"
    for record in generate_records(args.seed, rate=args.rate):
        if args.form == "text":
            yield make_text_unit(record, rng, not args.no_junk, line_end)
        else:
            yield record.wire(), expected_lines([record], args.threshold)


def run(args, fd, expect):
    """Writes units paced by line rate and byte cap; returns (units, bytes)."""
    byte_rate = args.baud / 10 if args.baud else None
    start = time.monotonic()
    sent = 0
    units = make_units(args)
    for index in itertools.count():
        if args.count is not None and index >= args.count:
            break
        due = index / args.rate
        if byte_rate:
            due = max(due, sent / byte_rate)
        if args.duration is not None and due >= args.duration:
            break
        data, passed = next(units)
        sleep_until(start + due)
        write_all(fd, data)
        sent += len(data)
        if expect:
            expect.write(b"".join(passed))
            expect.flush()
    return index, sent


def main(argv=None):
    args = parse_args(argv)
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, raise_stopped)
    expect = open(args.expect, "wb") if args.expect else None
    fd, saved = None, None
    try:
        if args.out:
            fd = open_output(args.out)
        else:
            fd = sys.stdout.fileno()
            saved = make_raw(fd)
        units, sent = run(args, fd, expect)
        print("rxsim: wrote %d records, %d bytes" % (units, sent), file=sys.stderr)
    except Stopped:
        print("rxsim: stopped", file=sys.stderr)
    except OSError as error:
        if error.errno not in (errno.EIO, errno.ENXIO, errno.EPIPE):
            raise
        print("rxsim: receiver line closed (%s), stopping" % os.strerror(error.errno),
              file=sys.stderr)
    finally:
        if saved is not None:
            termios.tcsetattr(fd, termios.TCSANOW, saved)
        if fd is not None and args.out:
            os.close(fd)
        if expect:
            expect.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
