#!/usr/bin/env python3
"""End-to-end throughput of skyrelay.exe under Wine and of the Linux daemon
skyrelayd natively: a simulated receiver feeds its pty at set rates (a full
pty drops whole records, as a line would), or its TCP source as a receiver's
decoder would (a full connection drops whole records too), the upstream
monitor is its server. Measures loss, CPU s per MB fed, line delay, idle CPU
and wakes, and the daemon's resident memory; socat copying the same pty to
TCP is measured beside the daemon as a yardstick. Prints the tables and
writes them as Markdown and JSON."""
import argparse
import bisect
import contextlib
import fcntl
import hashlib
import json
import multiprocessing
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import struct
import sys
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "daemon"))

import decsim  # noqa: E402
import harness  # noqa: E402
import rxsim  # noqa: E402
import test_daemon  # noqa: E402  (the daemon's settings folder, run and device, as its tests drive them)

FORMS = ("text", "binary")
UPSTREAMS = ("plain", "compressed", "raw")
SOURCES = ("serial", "tcp")
FEED_CLIENTS = (0, 1, 10, 100)
# Baud figures (a tenth of them in bytes a second), each fed every 4 ms or,
# with "@N", every N ms: 400,000 baud is a busy real receiver's 40,000 B/s.
RATES_BAUD = ("115200", "921600", "3000000")
# The cost targets, measured for the program before and after in one run:
# a busy real receiver (40,000 B/s fed every 10 ms) and 3 Mbaud fed every
# 4 and 10 ms, each input form and upstream mode; 3 Mbaud over TCP and with
# 10 feed clients; line delay; a silent receiver with the link up.
TARGET_RATES = ("400000@10", "3000000", "3000000@10")
TARGET_IDLE = 30.0
TARGET_CORE_BUSY = 0.012      # of a core at 40,000 B/s
TARGET_CORE_IDLE = 0.005      # of a core, silent receiver, link up
TARGET_PER_MB = 0.15          # CPU s per MB at 300,000 B/s
TARGET_MEDIAN, TARGET_P99 = 0.010, 0.050
WINDOWS_LIMITS = {"idle": TARGET_CORE_IDLE, "busy": TARGET_CORE_BUSY, "per_mb": TARGET_PER_MB,
                  "median": TARGET_MEDIAN, "p99": TARGET_P99}
# The Linux daemon's, natively (no Wine between it and the kernel): a busy
# real receiver's 40,000 B/s fed every 10 ms and 3 Mbaud fed every 4 ms,
# in each input form, upstream mode and source; a silent receiver with the
# link up (a share of a core and at most a handful of wakes a second); its
# resident memory; the median line delay.
DAEMON_RATES = ("400000@10", "3000000")
DAEMON_LIMITS = {"idle": 0.0005, "idle_wakes": 5, "busy": 0.003, "per_mb": 0.03, "median": TARGET_MEDIAN,
                 "p99": None}
DAEMON_MEMORY_KB = 8 * 1024
PROGRAMS = ("windows", "daemon", "socat")
LATENCY_BAUD = (9600, 115200)
TICK = 0.004              # feeder's pacing step, seconds, unless a rate says otherwise
LATE_WAKE = 0.008         # a feeder's sleep this much too long (beyond its step) is its own hold-up
DRAIN_LIMIT = 180.0       # longest wait for the program to read its backlog
KEEPS_UP_LAG = 1.0        # backlog gone within this many seconds of the feed's end
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def parse_args(argv=None):
    """The bench's options, from the command line or `argv` (a script that
    runs this bench's measurements its own way passes on those it left)."""
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--upmon", default=harness.CONFIG["upmon"])
    parser.add_argument("--dist", default=harness.CONFIG["dist"])
    parser.add_argument("--tools", default=harness.CONFIG["tools"])
    parser.add_argument("--daemon", default=os.path.join(ROOT, "build", "linux", "skyrelayd"),
                        help="the Linux daemon measured natively (the Release build)")
    parser.add_argument("--programs", default=",".join(PROGRAMS),
                        help="what is measured: windows (skyrelay.exe under Wine, with --before), daemon "
                             "(skyrelayd natively), socat (the yardstick beside the daemon)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench", "e2e"))
    parser.add_argument("--duration", type=float, default=10.0, help="seconds of feed per measurement")
    parser.add_argument("--idle", type=float, default=60.0, help="seconds of the idle measurement")
    parser.add_argument("--period", type=int, default=10, help="compression period in 100 ms ticks (time.ini)")
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--upstreams", default=",".join(UPSTREAMS))
    parser.add_argument("--sources", default=",".join(SOURCES), help="serial (the pty), tcp (a decoder's port)")
    parser.add_argument("--clients", default=",".join(str(c) for c in FEED_CLIENTS),
                        help="feed server client counts measured at 3,000,000 baud (empty: none)")
    parser.add_argument("--rates", default=",".join(RATES_BAUD),
                        help="baud figures, comma separated, each with @MS for a feed every MS ms (default 4)")
    parser.add_argument("--latency-rates", default=",".join(str(r) for r in LATENCY_BAUD))
    parser.add_argument("--steps", type=int, default=10, help="most rate steps when seeking the zero-loss rate")
    parser.add_argument("--quick", action="store_true", help="short smoke run: 2 s feeds, 5 s idle, few steps")
    parser.add_argument("--before", help="dist folder of an earlier program: the cost targets are measured for it "
                                         "and for this one, row by row, in this run")
    parser.add_argument("--before-label", default="before", help="what the earlier program is (a commit)")
    parser.add_argument("--targets-only", action="store_true",
                        help="only the Windows program's cost targets, not its full sweep")
    parser.add_argument("--json", help="write the results here")
    parser.add_argument("--markdown", help="write the Windows program's tables here")
    parser.add_argument("--daemon-markdown", help="write the daemon's tables (and the yardstick's) here")
    parser.add_argument("--from-json", help="no run: the tables of results written before by --json")
    args = parser.parse_args(argv)
    if args.quick:
        args.duration, args.idle, args.steps = 2.0, 5.0, 2
    return args


# --- the receiver stream ---------------------------------------------------

class Pool:
    """A receiver stream cut into units (one record each, with any junk line
    before it) and repeated endlessly: positions are byte offsets into the
    repetition, and unit ends are the only places a feed stops or drops."""

    def __init__(self, form, records=60000, seed=1):
        chosen = rxsim.make_records(records, seed=seed)
        if form == "binary":
            units = [(r.wire(), rxsim.expected_lines([r])) for r in chosen]
        else:
            rng = random.Random(seed + 0x5EED)
            units = [rxsim.make_text_unit(r, rng, True, b"\r\n") for r in chosen]
        self.data = b"".join(u[0] for u in units)
        self.unit_lines = [u[1] for u in units]
        self.ends, self.lines_to = [], [0]
        offset = 0
        for data, lines in units:
            offset += len(data)
            self.ends.append(offset)
            self.lines_to.append(self.lines_to[-1] + len(lines))
        self.size = offset
        self.total_lines = self.lines_to[-1]

    def floor(self, pos):
        """The last unit end at or before `pos`."""
        base, off = divmod(pos, self.size)
        index = bisect.bisect_right(self.ends, off)
        return base * self.size + (self.ends[index - 1] if index else 0)

    def ceil(self, pos):
        """The first unit end at or after `pos`."""
        base, off = divmod(pos, self.size)
        if off == 0:
            return pos
        return base * self.size + self.ends[bisect.bisect_left(self.ends, off)]

    def count_lines_before(self, pos):
        """Lines of the units before unit end `pos`."""
        base, off = divmod(pos, self.size)
        return base * self.total_lines + self.lines_to[bisect.bisect_right(self.ends, off)]

    def cut(self, start, end):
        pieces = []
        while start < end:
            off = start % self.size
            take = min(end - start, self.size - off)
            pieces.append(self.data[off:off + take])
            start += take
        return b"".join(pieces)

    def list_units(self, start, end):
        """(bytes, lines) of each unit from unit end `start` to unit end `end`."""
        units = []
        while start < end:
            base, off = divmod(start, self.size)
            index = bisect.bisect_right(self.ends, off)
            stop = base * self.size + self.ends[index]
            units.append((self.cut(start, stop), self.unit_lines[index]))
            start = stop
        return units


# --- the line and the processes --------------------------------------------

def set_nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def write_some(fd, data):
    """Writes what the pty takes now; the count."""
    try:
        return os.write(fd, data)
    except BlockingIOError:
        return 0


def write_fully(fd, data, limit=30.0):
    """Writes all of `data`, waiting for room as long as `limit`. It waits by
    short sleeps, not select: a select wakes for each byte the program reads
    and the feeder would spin, handing the bytes over one by one."""
    deadline = time.monotonic() + limit
    view = memoryview(data)
    while view:
        view = view[write_some(fd, view):]
        if view:
            if time.monotonic() > deadline:
                raise RuntimeError("the program stopped reading its COM port")
            time.sleep(0.001)


def count_pending_input(port):
    return struct.unpack("i", fcntl.ioctl(port.slave, termios.TIOCINQ, b"\0\0\0\0"))[0]


def count_socket_backlog(sock, peer_port):
    """Bytes written to the TCP source and not yet read by the program: what
    our end has not sent, and what the program's end holds unread (its
    receive queue, from /proc/net/tcp)."""
    unsent = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
    for fields in find_loopback_sockets(peer_port):
        return unsent + int(fields[4].split(":")[1], 16)
    return unsent


def find_loopback_sockets(port):
    """The /proc/net/tcp rows (split) of the sockets bound to 127.0.0.1:`port`."""
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return [fields for fields in (line.split() for line in f.readlines()[1:]) if fields[1] == local]


def is_listening(port):
    return any(fields[3] == "0A" for fields in find_loopback_sockets(port))   # 0A: TCP_LISTEN


def wait_drained(session, limit=DRAIN_LIMIT):
    """Waits until the program has read everything written; the moment it had."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if session.pending() == 0:
            seen = time.monotonic()
            time.sleep(0.05)
            if session.pending() == 0:
                return seen
        time.sleep(0.02)
    return None


def read_proc(pid, name):
    with open("/proc/%d/%s" % (pid, name), "rb") as f:
        return f.read()


def find_processes(prefix, case_dir):
    """Linux pids of this run's skyrelay.exe and of the prefix's wineserver."""
    found = {}
    mark = ("WINEPREFIX=%s" % prefix).encode()
    case = os.path.basename(case_dir).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            comm = read_proc(pid, "comm").strip()
            if mark not in read_proc(pid, "environ").split(b"\0"):
                continue
            command = read_proc(pid, "cmdline")
        except OSError:
            continue
        if comm == b"skyrelay.exe" and case in command:
            found["exe"] = pid
        elif comm.startswith(b"wineserver"):
            found["wineserver"] = pid
    return found


def read_cpu_seconds(pid):
    """User plus system CPU seconds of a process so far (0 once it is gone)."""
    try:
        fields = read_proc(pid, "stat").rsplit(b")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def read_run_seconds(pid):
    """CPU seconds of a process's live threads so far, to the nanosecond
    (their schedstat run times): /proc/<pid>/stat counts in clock ticks
    (10 ms), too coarse for a native process that runs a few milliseconds a
    second. The daemon's threads live as long as it does, so none is lost."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                total += int(read_proc(pid, "task/%s/schedstat" % task).split()[0])
            except (OSError, IndexError):
                pass
    except OSError:
        pass
    return total / 1e9


def read_memory(pid):
    """VmRSS and VmHWM (resident now, and at most so far) of a process, in kB."""
    memory = {}
    try:
        for line in read_proc(pid, "status").decode().splitlines():
            if line.startswith(("VmRSS:", "VmHWM:")):
                memory[line[2:5].lower() + "_kb"] = int(line.split()[1])
    except OSError:
        pass
    return memory


def read_all_cpu():
    """CPU seconds so far of every process on the machine, by pid."""
    seconds = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            seconds[int(entry)] = read_cpu_seconds(int(entry))
    return seconds


def sum_others_cpu(before, after, ours):
    """CPU seconds that processes other than `ours` used between two
    all_cpu snapshots (one that started meanwhile counts from zero)."""
    return sum(seconds - before.get(pid, 0.0) for pid, seconds in after.items() if pid not in ours)


def read_switches(pid):
    """Context switches of every thread of a process so far: each is a wake
    (a thread that slept and ran again) or a preemption."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                for line in read_proc(pid, "task/%s/status" % task).decode().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            except OSError:
                pass
    except OSError:
        pass
    return total


def snapshot_wakes(pids):
    return {name: read_switches(pids[name]) for name in ("exe", "wineserver") if name in pids}


def snapshot_cpu(pids, precise=()):
    """CPU seconds of each process so far; those named in `precise` by their
    threads' run times (read_run_seconds)."""
    return {name: (read_run_seconds if name in precise else read_cpu_seconds)(pid) for name, pid in pids.items()}


def subtract_cpu(before, after):
    return {name: after[name] - before[name] for name in before}


# --- the upstream side ------------------------------------------------------

class MonitorLog:
    """Reads the monitor's JSON log as it grows and keeps the counts."""
    KEYS = ("line", "raw", "frame", "handshake", "connect", "malformed", "errors")

    def __init__(self, path):
        self.file = open(path, "rb")
        self.rest = b""
        self.counts = dict.fromkeys(self.KEYS, 0)

    def poll(self):
        self.rest += self.file.read()
        *complete, self.rest = self.rest.split(b"\n")
        for text in complete:
            self.count(json.loads(text))
        return self.counts

    def count(self, event):
        kind = event["event"]
        if kind == "line":
            self.counts["line"] += 1
            self.counts["malformed"] += event.get("form") == "malformed"
        elif kind == "raw":
            self.counts["raw"] += len(event["hex"]) // 2
        elif kind in ("frame", "handshake", "connect"):
            self.counts[kind] += 1
        elif kind in ("error", "frame-error", "inflate-error"):
            self.counts["errors"] += 1

    def wait(self, key, count, limit, quiet=3.0):
        """Waits until counts[key] reaches `count`, or nothing new came for `quiet` s."""
        deadline = time.monotonic() + limit
        last, changed = self.poll()[key], time.monotonic()
        while last < count and time.monotonic() < deadline and time.monotonic() - changed < quiet:
            time.sleep(0.05)
            now = self.poll()[key]
            if now != last:
                last, changed = now, time.monotonic()
        return last


class TimingServer:
    """A bare upstream server that notes when each line arrives. It runs in a
    process of its own, so that the feeder's Python (one interpreter lock)
    never holds up the moment a line is stamped; both sides read the same
    system-wide monotonic clock."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.handshake = []
        self.control, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=serve_timing, args=(self.listener, child), daemon=True)
        self.process.start()
        child.close()

    def poll_handshake(self):
        """The handshake lines received so far (asks the server process)."""
        self.control.send("handshake")
        self.handshake = self.control.recv()
        return self.handshake

    def take_arrivals(self):
        """(monotonic time, line) of every line after the handshake since the
        last call."""
        self.control.send("arrivals")
        return self.control.recv()

    def close(self):
        try:
            self.control.send("quit")
        except OSError:
            pass
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()
        self.listener.close()


def serve_timing(listener, control):
    """The timing server's process: one connection, lines stamped as they
    arrive; answers the parent's requests between reads."""
    conn, handshake, arrivals, rest = None, [], [], b""
    while True:
        waiting = [control] + ([conn] if conn else [listener])
        ready, _, _ = select.select(waiting, [], [])
        if conn and conn in ready:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            now = time.monotonic()
            if not data:
                conn.close()
                conn = None
            *lines, rest = (rest + data).split(b"\n")
            for line in lines:
                line += b"\n"
                if len(handshake) < 4:
                    handshake.append(line)
                else:
                    arrivals.append((now, line))
        elif listener in ready:
            conn, _ = listener.accept()
        if control in ready:
            request = control.recv()
            if request == "quit":
                return
            if request == "handshake":
                control.send(handshake)
            else:
                control.send(arrivals)
                arrivals = []


SLEEPER = r"""
import json, select, sys, time
late = []
while not select.select([sys.stdin], [], [], 0)[0]:
    began = time.monotonic()
    time.sleep(0.001)
    late.append(time.monotonic() - began - 0.001)
late.sort()
print(json.dumps({"samples": len(late), "p99": late[int(0.99 * (len(late) - 1))] if late else None,
                  "max": late[-1] if late else None, "over50": sum(1 for x in late if x >= 0.05)}))
"""


class Sleeper:
    """A process that sleeps 1 ms at a time and notes how late it wakes: the
    machine's own scheduling stalls (a busy or shared host), which hold up
    the program, Wine's server and the feeder alike, shown beside the
    figures they spoil."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", SLEEPER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def stop(self):
        out, _ = self.process.communicate("", timeout=30)
        return json.loads(out)


def find_unused_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


# --- one program run ---------------------------------------------------------

class Session:
    """One skyrelay.exe under Wine with its source (the pty, or a decoder's
    TCP port it connects to) and server, for several measurements."""
    precise = ()   # CPU from /proc/<pid>/stat: Wine's threads come and go

    def __init__(self, bench, name, form, compress, server_port, baud, source="serial", feed_port=0):
        self.bench = bench
        self.source = source
        self.case_dir = os.path.join(bench.args.work, name)
        self.port, device = self.plug_device()
        set_nonblocking(self.port.master)
        settings = {"init.ini": "%s\n%d\n" % (device, baud),
                    "BinarComOn.ini": "%d\n%d\n0\n60\n" % (form == "binary", compress),
                    "initmkp2.ini": "%d\n127.0.0.1\n" % server_port, "time.ini": "%d\n" % bench.args.period}
        if feed_port:
            settings["server.ini"] = "%d\n127.0.0.1\n" % feed_port
        self.listener = self.connection = None
        if source == "tcp":
            self.listener = socket.create_server(("127.0.0.1", 0))
            settings["tcpsource.ini"] = "%d\n127.0.0.1\n" % self.listener.getsockname()[1]
        self.start_program(settings)
        if source == "tcp":
            self.listener.settimeout(30)
            self.connection, peer = self.listener.accept()
            self.peer_port = peer[1]
            self.connection.setblocking(False)
            self.feed_fd = self.connection.fileno()
        else:
            self.wait_opened(baud)
            self.feed_fd = self.port.master
        self.pids = self.find_pids()

    def plug_device(self):
        """The receiver's pty and the name the settings give it."""
        return harness.ComPort(self.bench.wine, "COM7"), "COM7"

    def start_program(self, settings):
        self.program = harness.Program(self.bench.wine, self.case_dir, settings=settings).start()
        self.driver = harness.Driver(self.bench.wine, self.program.dir)
        self.driver.main_window(self.program.pid)

    def wait_opened(self, baud):
        self.port.wait_opened(baud)

    def find_pids(self):
        pids = find_processes(self.bench.wine.prefix, self.program.dir)
        if "exe" not in pids:
            raise RuntimeError("skyrelay.exe's process was not found")
        return pids

    def pending(self):
        """Bytes fed that the program has not read yet."""
        if self.connection:
            return count_socket_backlog(self.connection, self.peer_port)
        return count_pending_input(self.port)

    def own_pids(self):
        """Every process of this bench: the prefix's Wine processes, the monitor, the feeder."""
        mark = ("WINEPREFIX=%s" % self.bench.wine.prefix).encode()
        pids = set(self.pids.values())
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and mark in read_proc(int(entry), "environ").split(b"\0"):
                    pids.add(int(entry))
            except OSError:
                pass
        return pids

    def stop_program(self):
        try:
            self.driver.call("close", pid=self.program.pid)
            self.program.wait_exit(60)
        except AssertionError:
            self.program.kill()

    def close(self):
        self.stop_program()
        self.port.close()
        for sock in (self.connection, self.listener):
            if sock:
                sock.close()


class DaemonSession(Session):
    """The Linux daemon skyrelayd, natively, in place of the Windows program:
    the same settings files in its settings folder, its device a symlink to
    the pty, its threads' CPU read to the nanosecond."""
    precise = ("exe",)

    def plug_device(self):
        os.makedirs(self.case_dir, exist_ok=True)
        device = test_daemon.Device(os.path.join(self.case_dir, "ttyRX"))
        return device, device.link

    def start_program(self, settings):
        self.daemon = test_daemon.Daemon(self.case_dir, settings)

    def wait_opened(self, baud):
        self.port.wait_opened(baud, self.daemon)

    def find_pids(self):
        return {"exe": self.daemon.process.pid}

    def own_pids(self):
        return set(self.pids.values())

    def stop_program(self):
        self.daemon.signal(signal.SIGTERM)
        try:
            self.daemon.wait_exit(10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()


class SocatSession:
    """socat copying the receiver's pty to TCP, natively, to one client that
    reads everything (in a process of its own): a bare copy, the yardstick
    for what the daemon's reading and sending cost on this machine."""
    source = "serial"
    precise = ("exe",)

    def __init__(self, bench, name):
        case_dir = os.path.join(bench.args.work, name)
        os.makedirs(case_dir, exist_ok=True)
        self.port = harness.Receiver(os.path.join(case_dir, "ttyRX"))
        set_nonblocking(self.port.master)
        self.feed_fd = self.port.master
        port = find_unused_port()
        with open(os.path.join(case_dir, "socat.log"), "wb") as log:
            self.process = subprocess.Popen(["socat", "-u", "OPEN:%s,rawer" % self.port.link,
                                             "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.clients = None
        harness.wait_until(lambda: is_listening(port), 10, message="socat listening")
        self.clients = FeedClientsProcess(port, 1)
        self.pids = {"exe": self.process.pid, "feeder": os.getpid(), "clients": self.clients.process.pid}

    def pending(self):
        return count_pending_input(self.port)

    def own_pids(self):
        return set(self.pids.values())

    def close(self):
        if self.clients:
            self.clients.finish()
            self.clients.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.port.close()


class ClientTally:
    """The monitor log's counts (MonitorLog.poll and wait) for a sink that
    only counts bytes: the feed client reading socat's copy."""

    def __init__(self, clients):
        self.clients = clients
        self.counts = dict.fromkeys(MonitorLog.KEYS, 0)

    def poll(self):
        return self.counts

    def wait(self, key, count, limit, quiet=3.0):
        """The client's byte count once it reached `count` or stopped growing."""
        got = self.clients.check(count)
        self.counts[key] = got[0] if got else self.counts[key]
        return self.counts[key]


def parse_rate(text):
    """(baud, feed step in seconds) of a --rates entry "BAUD" or "BAUD@MS"."""
    baud, _, step = text.partition("@")
    return int(baud), (float(step) / 1000 if step else TICK)


def feed(fd, pool, start, rate, duration, tick=TICK):
    """Feeds the pool from unit end `start` for `duration` s at `rate` bytes/s
    (None: as fast as the program takes it). At a rate, units the pty (or the
    connection) has no room for are dropped whole, as a serial line would
    lose them."""
    written, offered = start, start
    dropped_bytes = dropped_lines = 0
    began = time.monotonic()
    schedule = began   # moves on by the feeder's own hold-ups
    longest_gap, drop_events, paused, late = 0.0, [], 0.0, 0.0
    while True:
        now = time.monotonic()
        elapsed = now - schedule
        if elapsed >= duration:
            break
        offered = pool.floor(start + int(rate * elapsed)) if rate else pool.ceil(written + 16384)
        if written < offered:
            written += write_some(fd, pool.cut(written, offered))
            if rate and written < offered:
                cut = pool.ceil(written)
                write_fully(fd, pool.cut(written, cut))
                dropped_bytes += offered - cut
                drop_events.append((round(elapsed, 3), offered - cut, round(late, 4)))
                dropped_lines += pool.count_lines_before(offered) - pool.count_lines_before(cut)
                written = offered
        asleep = time.monotonic()
        time.sleep(tick)
        late = time.monotonic() - asleep - tick
        longest_gap = max(longest_gap, late)
        if rate and late > LATE_WAKE:   # the feeder itself was held up: the line pauses, it does not burst
            schedule += late
            paused += late
    if written != pool.ceil(written):   # as fast as it goes: finish the unit begun
        cut = pool.ceil(written)
        write_fully(fd, pool.cut(written, cut), limit=DRAIN_LIMIT)
        written = cut
    offered_lines = pool.count_lines_before(written) - pool.count_lines_before(start)
    return {"end": written, "fed_bytes": written - start - dropped_bytes, "dropped_bytes": dropped_bytes,
            "fed_lines": offered_lines - dropped_lines, "dropped_lines": dropped_lines, "began": began,
            "longest_gap": longest_gap, "drop_events": drop_events[:20], "paused": paused,
            "ended": time.monotonic()}


def find_closing_unit(pool, position):
    """The next unit end after `position` whose unit carries a line."""
    end = pool.ceil(position + 1)
    while pool.count_lines_before(end) == pool.count_lines_before(position):
        end = pool.ceil(end + 1)
    return end


def measure(session, log, pool, position, rate, upstream, duration, period, tick=TICK):
    """One feed and its figures; returns (result, new position)."""
    before = dict(log.poll())
    cpu_before, machine_before = snapshot_cpu(session.pids, session.precise), read_all_cpu()
    wakes_before = snapshot_wakes(session.pids)
    sleeper = Sleeper()
    fed = feed(session.feed_fd, pool, position, rate, duration, tick)
    drained = wait_drained(session)
    stalls = sleeper.stop()
    cpu = subtract_cpu(cpu_before, snapshot_cpu(session.pids, session.precise))
    wakes = subtract_cpu(wakes_before, snapshot_wakes(session.pids))
    others = sum_others_cpu(machine_before, read_all_cpu(), session.own_pids()) / ((drained or time.monotonic()) - fed["began"])
    position = fed["end"]
    key = "raw" if upstream == "raw" else "line"
    received = 0
    for _ in range(4 if upstream == "compressed" else 1):
        if upstream == "compressed":   # the last batch leaves with the first line after its period
            time.sleep(period / 10 + 0.5)
            end = find_closing_unit(pool, position)
            write_fully(session.feed_fd, pool.cut(position, end))
            fed["fed_bytes"] += end - position
            fed["fed_lines"] += pool.count_lines_before(end) - pool.count_lines_before(position)
            position = end
        wanted = fed["fed_bytes"] if upstream == "raw" else fed["fed_lines"]
        received = log.wait(key, before[key] + wanted, limit=30, quiet=3) - before[key]
        if received >= wanted:
            break
    counts = log.poll()
    result = summarize(fed, drained, received, cpu, rate, upstream)
    seconds = (drained or time.monotonic()) - fed["began"]
    result["wakes_per_s"] = {name: count / seconds for name, count in wakes.items()}
    result["cores"] = sum(cpu.get(name, 0.0) for name in ("exe", "wineserver")) / seconds
    result["tick"] = tick
    result.update({"reconnects": counts["connect"] - before["connect"], "malformed": counts["malformed"] - before["malformed"],
                   "errors": counts["errors"] - before["errors"], "frames": counts["frame"] - before["frame"],
                   "others_cores": others, "stalls": stalls})
    return result, position


def summarize(fed, drained, received, cpu, rate, upstream):
    unit = "bytes" if upstream == "raw" else "lines"
    offered = fed["fed_bytes"] + fed["dropped_bytes"] if unit == "bytes" else fed["fed_lines"] + fed["dropped_lines"]
    lag = (drained - fed["ended"]) if drained else None
    busy = (drained or time.monotonic()) - fed["began"] - fed["paused"]
    megabytes = fed["fed_bytes"] / 1e6
    per_mb = {name: (seconds / megabytes if megabytes else None) for name, seconds in cpu.items()}
    return {"rate": rate, "unit": unit, "offered": offered, "received": received,
            "loss": (offered - received) / offered if offered else 0.0,
            "dropped_at_port": fed["dropped_lines"] if unit == "lines" else fed["dropped_bytes"],
            "fed_bytes": fed["fed_bytes"], "fed_lines": fed["fed_lines"], "taken_rate": fed["fed_bytes"] / busy,
            "drain_lag": lag, "cpu": cpu, "cpu_per_mb": per_mb,
            "keeps_up": offered == received and lag is not None and lag <= KEEPS_UP_LAG,
            "feeder_latest_wake": fed["longest_gap"], "feeder_paused": fed["paused"], "drop_events": fed["drop_events"]}


# --- the bench ---------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        os.makedirs(args.work, exist_ok=True)
        self.programs = [p for p in args.programs.split(",") if p]
        self.display = self.wine = None
        if "windows" in self.programs:
            self.display = harness.Display()
            self.wine = harness.Wine(self.display)
        self.baud = 3000000
        self.results = {"modes": [], "latency": [], "feed": [], "idle": None, "settings": {}}
        self.session_class = Session   # DaemonSession while the daemon is measured
        self.name_prefix = ""   # the program's case folders: "before-" for the earlier one
        self.with_fastest = True   # each mode also fed as fast as it goes (not for the targets)

    def start_session(self, name, form, compress, server_port, source="serial", feed_port=0):
        name = self.name_prefix + name
        try:
            return self.session_class(self, name, form, compress, server_port, self.baud, source, feed_port)
        except AssertionError:
            if self.baud == 115200:
                raise
            self.baud = 115200   # the pty refused the rate: any standard one will do, it does not limit speed
            return self.session_class(self, name, form, compress, server_port, self.baud, source, feed_port)

    def run_mode(self, form, upstream, pool, source):
        monitor = harness.Monitor(self.args.work)
        session = None
        try:
            log = MonitorLog(monitor.log_path)
            session = self.start_session("%s-%s-%s" % (source, form, upstream), form, upstream == "compressed",
                                         monitor.port, source)
            session.pids.update({"monitor": monitor.process.pid, "feeder": os.getpid()})
            if log.wait("handshake", 1, limit=30, quiet=30) < 1:
                raise RuntimeError("no handshake from the program")
            if upstream == "raw":
                monitor.command("original")
                time.sleep(1.0)
            runs, position = [], 0
            fastest = [(None, TICK)] if self.with_fastest else []
            for baud, tick in [parse_rate(r) for r in self.args.rates.split(",") if r] + fastest:
                run, position = self.measure_logged(session, log, pool, position, baud, form, upstream, tick)
                runs.append(run)
            steps, position = self.seek_zero_loss(session, log, pool, position, runs, form, upstream)
            self.results["modes"].append({"form": form, "upstream": upstream, "source": source, "runs": runs,
                                          "steps": steps, "pids": session.pids,
                                          "memory": read_memory(session.pids["exe"])})
        finally:
            if session:
                session.close()
            monitor.close()

    def measure_logged(self, session, log, pool, position, baud, form, upstream, tick=TICK):
        rate = baud / 10 if baud else None
        run, position = measure(session, log, pool, position, rate, upstream, self.args.duration, self.args.period,
                                tick)
        run["baud"] = baud
        print(describe(input_label(form, session.source), upstream, run), flush=True)
        return run, position

    def seek_zero_loss(self, session, log, pool, position, runs, form, upstream):
        """Steps the rate up by a quarter from the highest set rate without
        loss until loss appears (or down by a third from the lowest while
        every set rate lost), never past the fastest intake."""
        fixed = [r for r in runs if r["baud"] and r.get("tick", TICK) == TICK]
        fastest = max(r["taken_rate"] for r in runs) * 10
        good = [r["baud"] for r in fixed if r["keeps_up"]]
        up = bool(good)
        baud = int(max(good) * 1.25) if up else int(min(r["baud"] for r in fixed) / 1.5)
        steps = []
        for _ in range(self.args.steps):
            if baud < 300 or (up and baud > fastest * 1.1):
                break
            run, position = self.measure_logged(session, log, pool, position, baud, form, upstream)
            steps.append(run)
            if run["keeps_up"] != up:
                break
            baud = int(baud * 1.25) if up else int(baud / 1.5)
        return steps, position

    def run_latency(self, form, pool):
        server = TimingServer()
        session = None
        try:
            session = self.start_session("latency-%s" % form, form, 0, server.port)
            harness.wait_until(lambda: len(server.poll_handshake()) == 4, 30, message="the handshake")
            position = 0
            for baud in [int(r) for r in self.args.latency_rates.split(",") if r]:
                result, position = time_lines(session, server, pool, position, baud / 10, self.args.duration)
                result.update({"form": form, "baud": baud})
                self.results["latency"].append(result)
                print("latency %-6s %8d baud: %s" % (form, baud, format_latency(result)), flush=True)
        finally:
            if session:
                session.close()
            server.close()

    def run_feed_clients(self, count, pool, ticks=(TICK,)):
        """Binary receiver at 3,000,000 baud, plain upstream, `count` feed
        clients reading everything: loss at the pty, upstream and at every
        client, and the CPU per MB beside the no-client figure."""
        monitor = harness.Monitor(self.args.work)
        feed_port = find_unused_port()
        session = clients = None
        try:
            log = MonitorLog(monitor.log_path)
            session = self.start_session("feed-%d" % count, "binary", 0, monitor.port, feed_port=feed_port)
            session.pids.update({"monitor": monitor.process.pid, "feeder": os.getpid()})
            if log.wait("handshake", 1, limit=30, quiet=30) < 1:
                raise RuntimeError("no handshake from the program")
            clients = FeedClientsProcess(feed_port, count)
            session.pids["clients"] = clients.process.pid
            position, fed_total = 0, 0
            for tick in ticks:
                run, position = measure(session, log, pool, position, 300000, "plain", self.args.duration,
                                        self.args.period, tick)
                fed_total += run["fed_bytes"]
                counts = clients.check(fed_total)
                run.update({"clients": count, "client_bytes": [c - (fed_total - run["fed_bytes"]) for c in counts],
                            "baud": 3000000, "clients_exact": all(c == fed_total for c in counts)})
                self.results["feed"].append(run)
                print("feed clients %3d: %s; clients exact: %s" % (count, describe("binary", "plain", run),
                                                                  run["clients_exact"]), flush=True)
            clients.finish()
        finally:
            if clients:
                clients.close()
            if session:
                session.close()
            monitor.close()

    def run_idle(self, seconds=None):
        """The receiver silent, the upstream link up and idle."""
        seconds = seconds or self.args.idle
        monitor = harness.Monitor(self.args.work)
        session = None
        try:
            log = MonitorLog(monitor.log_path)
            session = self.start_session("idle", "binary", 0, monitor.port)
            if log.wait("handshake", 1, limit=30, quiet=30) < 1:
                raise RuntimeError("no handshake from the program")
            time.sleep(2.0)
            before, wakes_before = snapshot_cpu(session.pids, session.precise), snapshot_wakes(session.pids)
            sleeper = Sleeper()
            time.sleep(seconds)
            stalls = sleeper.stop()
            cpu = subtract_cpu(before, snapshot_cpu(session.pids, session.precise))
            wakes = subtract_cpu(wakes_before, snapshot_wakes(session.pids))
            memory = read_memory(session.pids["exe"])
        finally:
            if session:
                session.close()
            monitor.close()
        self.results["idle"] = {"seconds": seconds, "cpu": cpu, "link_up": True, "stalls": stalls, "memory": memory,
                                "wakes_per_s": {name: count / seconds for name, count in wakes.items()}}
        print("idle %.0f s, link up, silent receiver: %s; wakes/s %s" % (
            seconds, ", ".join("%s %.2f s" % item for item in cpu.items()),
            ", ".join("%s %.0f" % (n, w / seconds) for n, w in wakes.items())), flush=True)

    def run(self):
        forms = [f for f in self.args.forms.split(",") if f]
        upstreams = [u for u in self.args.upstreams.split(",") if u]
        pools = {form: Pool(form) for form in forms}
        sources = [s for s in self.args.sources.split(",") if s]
        self.results["settings"] = {"duration": self.args.duration, "idle": self.args.idle,
                                    "period": self.args.period, "pty_room": measure_pty_room()}
        if "windows" in self.programs:
            self.run_targets(forms, upstreams, pools)
        if "daemon" in self.programs or "socat" in self.programs:
            self.run_daemon(forms, upstreams, sources, pools)
        if self.args.targets_only or "windows" not in self.programs:
            return
        for source in sources:
            for form in forms:
                for upstream in upstreams:
                    self.run_mode(form, upstream, pools[form], source)
        for count in [int(c) for c in self.args.clients.split(",") if c]:
            self.run_feed_clients(count, pools.get("binary") or Pool("binary"))
        for form in forms:
            self.run_latency(form, pools[form])
        self.run_idle()
        self.results["settings"]["baud_setting"] = self.baud

    def run_targets(self, forms, upstreams, pools):
        """The cost targets for each program (the earlier one, when given, and
        this one), one measurement after the other for each row, so that the
        two meet the same hour of the host."""
        programs = [("after", harness.CONFIG["dist"], "")]
        if self.args.before:
            programs.insert(0, ("before", self.args.before, "before-"))
        targets = {label: {"modes": [], "latency": [], "feed": [], "idle": None} for label, _, _ in programs}
        binary = pools.get("binary") or Pool("binary")
        groups = [lambda: self.run_idle(min(TARGET_IDLE, self.args.idle))]
        groups += [lambda f=f, u=u: self.run_mode(f, u, pools[f], "serial") for f in forms for u in upstreams]
        groups.append(lambda: self.run_mode("binary", "plain", binary, "tcp"))
        groups.append(lambda: self.run_feed_clients(10, binary, ticks=(TICK, 0.010)))
        groups += [lambda f=f: self.run_latency(f, pools[f]) for f in forms]
        with self.fixed_rates(TARGET_RATES):
            for group in groups:
                for label, dist, prefix in programs:
                    print("-- targets, %s program" % label, flush=True)
                    self.results, self.name_prefix, harness.CONFIG["dist"] = targets[label], prefix, dist
                    group()
        self.results["targets"] = targets

    def run_daemon(self, forms, upstreams, sources, pools):
        """The Linux daemon natively, fed, served and timed as the Windows
        program is: idle, then each source, input form and upstream mode at
        its target rates, then the line delay; and socat's bare copy of the
        pty at 3 Mbaud beside it, as a yardstick."""
        daemon = {"modes": [], "latency": [], "feed": [], "idle": None, "yardstick": None,
                  "program": self.args.daemon_program, "measured": time.strftime("%Y-%m-%d %H:%M %Z")}
        self.results["daemon"] = daemon
        with self.fixed_rates(DAEMON_RATES):
            self.results, self.session_class, self.name_prefix = daemon, DaemonSession, "daemon-"
            if "daemon" in self.programs:
                print("-- the daemon, natively", flush=True)
                self.run_idle()
                for source in sources:
                    for form in forms:
                        for upstream in upstreams:
                            self.run_mode(form, upstream, pools[form], source)
                for form in forms:
                    self.run_latency(form, pools[form])
            if "socat" in self.programs:
                self.run_yardstick(pools.get("binary") or Pool("binary"))

    def run_yardstick(self, pool):
        """socat copying the pty to TCP at 300,000 B/s fed every 4 ms, and at a
        busy receiver's 40,000 B/s fed every 10 ms (what waking for each write
        and copying it costs at the rate whose share of a core is a target)."""
        if not shutil.which("socat"):
            print("socat is not installed: no yardstick (make bench installs it)", flush=True)
            return
        version = subprocess.run(["socat", "-V"], capture_output=True, text=True).stdout.splitlines()
        version = " ".join(version[1].split()[:3]) if len(version) > 1 else "socat"
        for key, baud, tick in (("yardstick", 3000000, TICK), ("yardstick_busy", 400000, 0.010)):
            session = None
            try:
                session = SocatSession(self, "socat")
                run, _ = measure(session, ClientTally(session.clients), pool, 0, baud // 10, "raw",
                                 self.args.duration, self.args.period, tick=tick)
                run.update({"baud": baud, "tick": tick, "memory": read_memory(session.pids["exe"]),
                            "version": version})
                self.results[key] = run
                print("yardstick, socat: %s" % describe("pty to TCP", "bytes", run), flush=True)
            finally:
                if session:
                    session.close()

    @contextlib.contextmanager
    def fixed_rates(self, rates):
        """Each mode fed only at `rates`, never as fast as it goes nor stepped
        up; what a run of targets changes (the results it fills, the program,
        its case folders) is put back afterwards."""
        saved = (self.results, self.args.rates, self.args.steps, self.session_class, self.name_prefix,
                 harness.CONFIG.get("dist"))
        self.args.rates, self.args.steps, self.with_fastest = ",".join(rates), 0, False
        try:
            yield
        finally:
            (self.results, self.args.rates, self.args.steps, self.session_class, self.name_prefix,
             harness.CONFIG["dist"]) = saved
            self.with_fastest = True

    def close(self):
        if self.wine:
            self.wine.stop()
        if self.display:
            self.display.close()


def read_feed_clients(port, count, control):
    """In a process of its own: `count` clients of the feed server, read as
    fast as they come; their byte counts when asked for (after waiting until
    they stop growing or reach the count asked for)."""
    import selectors
    selector = selectors.DefaultSelector()
    received = {}
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
        received[sock] = 0
    control.send("ready")
    wanted = None
    quiet_since = time.monotonic()
    while True:
        if control.poll():
            wanted = control.recv()
            if wanted == "quit":
                return
            quiet_since = time.monotonic()
        got_any = False
        for key, _ in selector.select(0.05):
            chunk = decsim.receive_some(key.fileobj, 262144)
            if chunk is None:
                continue
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            received[key.fileobj] += len(chunk)
            got_any = True
        if got_any:
            quiet_since = time.monotonic()
        if wanted is not None and (all(v >= wanted for v in received.values()) or time.monotonic() - quiet_since > 5):
            control.send(list(received.values()))
            wanted = None


class FeedClientsProcess:
    def __init__(self, port, count):
        self.control, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=read_feed_clients, args=(port, count, child), daemon=True)
        self.process.start()
        child.close()
        if not self.control.poll(30) or self.control.recv() != "ready":
            raise RuntimeError("the feed clients did not connect")
        time.sleep(0.5)   # the program has taken them all

    def check(self, fed_bytes):
        """Each client's byte count once it reached `fed_bytes` (or stopped growing)."""
        self.control.send(fed_bytes)
        return self.control.recv() if self.control.poll(60) else []

    def finish(self):
        try:
            self.control.send("quit")
        except OSError:
            pass

    def close(self):
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()


def time_lines(session, server, pool, position, rate, duration):
    """Feeds whole units at `rate` bytes/s, noting when each unit's last byte
    was written, and pairs the lines with their arrival at the server."""
    sent = []   # (time written, line)
    began = time.monotonic()
    offset = 0
    sleeper = Sleeper()
    while time.monotonic() - began < duration:
        end = pool.ceil(position + 1)
        data = pool.cut(position, end)
        due = began + offset / rate
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        write_fully(session.feed_fd, data)
        written = time.monotonic()
        sent.extend((written, line) for line in pool.list_units(position, end)[0][1])
        offset += len(data)
        position = end
    wait_drained(session)
    stalls = sleeper.stop()
    deadline = time.monotonic() + 10
    arrivals = server.take_arrivals()
    while len(arrivals) < len(sent) and time.monotonic() < deadline:
        time.sleep(0.1)
        arrivals += server.take_arrivals()
    delays = pair_delays(sent, arrivals)
    return {"lines": len(sent), "matched": len(delays), "median": pick_percentile(delays, 50),
            "p99": pick_percentile(delays, 99), "max": max(delays) if delays else None, "stalls": stalls}, position


def pair_delays(sent, arrivals):
    """Delays of lines matched in order (a missing line is skipped)."""
    delays, j = [], 0
    for written, line in sent:
        k = j
        while k < len(arrivals) and k < j + 50 and arrivals[k][1] != line:
            k += 1
        if k < len(arrivals) and arrivals[k][1] == line:
            delays.append(arrivals[k][0] - written)
            j = k + 1
    return delays


def pick_percentile(values, p):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure_pty_room():
    """Bytes a pty takes before it refuses more, nobody reading."""
    master, slave = os.openpty()
    try:
        tty.setraw(master)
        tty.setraw(slave)
        set_nonblocking(master)
        total = 0
        while True:
            count = write_some(master, b"x" * 1024)
            if count == 0:
                return total
            total += count
    finally:
        os.close(master)
        os.close(slave)


# --- the report --------------------------------------------------------------

def label_rate(baud, tick=None):
    """A rate for the tables, with the feed's step when there is one."""
    if baud is None:
        return "as fast as it goes"
    return "%s baud" % format(baud, ",") + ("" if tick is None else " every %d ms" % round(tick * 1000))


def format_value(value, pattern="%.2f", none="n/a"):
    return none if value is None else pattern % value


def input_label(form, source):
    return form + (" over TCP" if source == "tcp" else "")


def describe(form, upstream, run):
    return ("%-15s %-10s %-20s offered %9d %s, received %9d, loss %6.2f%%, took %8.0f B/s, lag %s s, "
            "CPU/MB exe %s wineserver %s, %s of a core, wakes/s %s" % (
                form, upstream, label_rate(run["baud"], run.get("tick", TICK)), run["offered"], run["unit"], run["received"],
                100 * run["loss"], run["taken_rate"], format_value(run["drain_lag"], "%.1f"),
                format_value(run["cpu_per_mb"].get("exe")), format_value(run["cpu_per_mb"].get("wineserver")),
                format_value(run.get("cores") and 100 * run["cores"], "%.2f %%"), format_wakes(run)))


def format_wakes(run):
    """Wakes a second of the program and, under Wine, of Wine's server."""
    wakes = run.get("wakes_per_s")
    if not wakes:
        return "n/a"
    return ", ".join("%.0f" % wakes[name] for name in ("exe", "wineserver") if name in wakes)


def format_latency(result):
    return "%d lines, %d matched, median %s, p99 %s, max %s" % (
        result["lines"], result["matched"], format_ms(result["median"]), format_ms(result["p99"]),
        format_ms(result["max"]))


def add_program_cpu(run):
    values = [run["cpu_per_mb"].get(name) for name in ("exe", "wineserver")]
    values = [v for v in values if v is not None]
    return sum(values) if values else None


def format_ms(seconds):
    return format_value(seconds and seconds * 1000, "%.1f ms")


WINE_PROCESSES = (("exe", "exe"), ("wineserver", "wineserver"))   # (key, column label)
DAEMON_PROCESSES = (("exe", "skyrelayd"),)


def render_runs(results, processes=WINE_PROCESSES):
    """The table of every feed: `processes` are the program's own, whose CPU
    and wakes are its cost."""
    if not results["modes"]:
        return []
    out = []
    program = results.get("program")
    if program:
        out += ["Program measured: %s." % describe_program(program), ""]
    labels = [label for _, label in processes]
    cpu = ["CPU s/MB " + labels[0]] + labels[1:] + (["total"] if len(labels) > 1 else [])
    out += ["| Input | Upstream | Offered rate | Taken B/s | Offered | Received | Loss | Dropped at port |"
            " Behind at end (s) | %s | upmon, feeder | Others' load | Feeder held up (s) |"
            " Host stalls ≥ 50 ms (longest) | Core share %s | Wakes/s %s |" % (
                " | ".join(cpu), " + ".join(labels), ", ".join(labels)),
            "|---|---|---|--:|--:|--:|--:|--:|--:|" + "--:|" * len(cpu) + "--:|--:|--:|--:|--:|--:|"]
    for mode in results["modes"]:
        out += [render_run(mode, run, processes) for run in mode["runs"]]
    return out


def render_run(mode, run, processes=WINE_PROCESSES):
    per_mb = run["cpu_per_mb"]
    rate = label_rate(run["baud"], run.get("tick", TICK)) + (
        "" if run["baud"] is None else " (%s B/s)" % format(run["baud"] // 10, ","))
    cpu = [format_value(per_mb.get(key)) for key, _ in processes]
    if len(processes) > 1:
        cpu.append(format_value(add_program_cpu(run)))
    cells = [input_label(mode["form"], mode.get("source")), mode["upstream"], rate, "%.0f" % run["taken_rate"],
             "%d %s" % (run["offered"], run["unit"]), "%d" % run["received"], "%.2f %%" % (100 * run["loss"]),
             "%d" % run["dropped_at_port"], format_value(run["drain_lag"], "%.1f")] + cpu + [
             "%s, %s" % (format_value(per_mb.get("monitor")), format_value(per_mb.get("feeder"))),
             format_value(run.get("others_cores"), "%.2f cores"), format_value(run.get("feeder_paused"), "%.2f"),
             format_stalls(run.get("stalls")), format_value(run.get("cores") and 100 * run["cores"], "%.2f %%"),
             format_wakes(run)]
    return "| %s |" % " | ".join(cells)


def format_stalls(stalls):
    if not stalls:
        return "n/a"
    return "%d (%s)" % (stalls["over50"], format_ms(stalls["max"]))


def render_zero_loss(results):
    if not results["modes"]:
        return []
    out = ["Highest rate with zero loss (stepping up by a quarter from the highest set rate without loss):", "",
           "| Input | Upstream | Zero loss up to | First rate with loss | Steps tried (baud: loss %) |",
           "|---|---|--:|--:|---|"]
    for mode in results["modes"]:
        tried = [s for s in mode["steps"] + mode["runs"] if s["baud"]]
        best = max([s["baud"] for s in tried if s["keeps_up"]], default=None)
        worse = min([s["baud"] for s in tried if not s["keeps_up"] and (best is None or s["baud"] > best)],
                    default=None)
        out.append("| %s | %s | %s | %s | %s |" % (
            input_label(mode["form"], mode.get("source")), mode["upstream"],
            "n/a" if best is None else "%s baud (%s B/s)" % (format(best, ","), format(best // 10, ",")),
            "none" if worse is None else "%s baud" % format(worse, ","),
            ", ".join("%d: %.1f" % (s["baud"], 100 * s["loss"]) + ("" if s["keeps_up"] or s["loss"] else " (behind)")
                      for s in mode["steps"])))
    return out


def render_latency(results):
    if not results["latency"]:
        return []
    out = ["Line delay, plain upstream, from a record's last byte written to the pty to its line's arrival:", "",
           "| Input | Rate | Lines | Matched | Median | 99th percentile | Max |"
           " A 1 ms sleeper's lateness meanwhile: 99th percentile, max |", "|---|---|--:|--:|--:|--:|--:|--:|"]
    for r in results["latency"]:
        stalls = r.get("stalls") or {}
        out.append("| %s | %s | %d | %d | %s | %s | %s | %s, %s |" % (
            r["form"], label_rate(r["baud"]), r["lines"], r["matched"], format_ms(r["median"]),
            format_ms(r["p99"]), format_ms(r["max"]), format_ms(stalls.get("p99")), format_ms(stalls.get("max"))))
    return out


def render_latency_and_idle(results):
    if not results["latency"] and not results["idle"]:
        return []
    out = render_latency(results)
    idle = results["idle"]
    if idle:
        where = "the upstream link up and idle" if idle.get("link_up") else "no server"
        out += ([""] if out else []) + ["Idle, %.0f s with a silent receiver and %s: %s%s." % (idle["seconds"], where, ", ".join(
            "%s %.2f CPU s (%.2f %% of a core)" % (name, s, 100 * s / idle["seconds"])
            for name, s in idle["cpu"].items()), "; wakes/s %s" % format_wakes(idle) if idle.get("wakes_per_s") else "")]
    return out


def render_feed(results):
    out = ["Feed server clients, binary receiver at 3,000,000 baud (300,000 B/s), plain upstream; every client"
           " reads everything:", "",
           "| Clients | Fed bytes | Upstream loss | Dropped at port | Every client got every byte read |"
           " CPU s/MB exe | wineserver | total | against no clients | Host stalls ≥ 50 ms (longest) |",
           "|--:|--:|--:|--:|---|--:|--:|--:|--:|--:|"]
    runs = results.get("feed") or []
    if not runs:
        return []
    base = next((add_program_cpu(r) for r in runs if r["clients"] == 0), None)
    for r in runs:
        total = add_program_cpu(r)
        out.append("| %d | %d | %.2f %% | %d | %s | %s | %s | %s | %s | %s |" % (
            r["clients"], r["fed_bytes"], 100 * r["loss"], r["dropped_at_port"],
            "yes" if r["clients_exact"] else "no (%s)" % ", ".join(str(c) for c in r["client_bytes"][:5]),
            format_value(r["cpu_per_mb"].get("exe")), format_value(r["cpu_per_mb"].get("wineserver")),
            format_value(total), format_value(total / base if total and base else None, "x%.2f"),
            format_stalls(r.get("stalls"))))
    return out


def target_rows(results, limits=WINDOWS_LIMITS):
    """(key, measurement, target, value, cell, met, stalls) of each cost
    target row of one program's results, against `limits`."""
    rows = []
    idle = results.get("idle")
    if idle:
        cores = sum(idle["cpu"].get(n, 0.0) for n in ("exe", "wineserver")) / idle["seconds"]
        what = "Silent receiver, upstream link up and idle (%.0f s)" % idle["seconds"]
        rows.append(("idle", what, "≤ %g %% of a core" % (100 * limits["idle"]), cores,
                     "%s (wakes/s %s)" % (format_share(cores), format_wakes(idle)), cores <= limits["idle"],
                     idle.get("stalls")))
        if limits.get("idle_wakes") is not None:   # the daemon's: at most a handful a second
            wakes = sum((idle.get("wakes_per_s") or {}).values())
            rows.append(("idle wakes", what + ": wakes", "≤ %d a second" % limits["idle_wakes"], wakes,
                         "%.1f a second" % wakes, wakes <= limits["idle_wakes"], idle.get("stalls")))
    for mode in results["modes"]:
        for run in mode["runs"]:
            what = "%s, %s, %s B/s every %d ms" % (input_label(mode["form"], mode.get("source")), mode["upstream"],
                                                  format(run["baud"] // 10, ","), round(run.get("tick", TICK) * 1000))
            rows.append(cost_row(("mode", mode["form"], mode.get("source"), mode["upstream"], run["baud"],
                                  run.get("tick")), what, run, limits))
    for run in results.get("feed") or []:
        what = "binary, plain, %d feed clients, 300,000 B/s every %d ms" % (run["clients"],
                                                                          round(run.get("tick", TICK) * 1000))
        row = cost_row(("feed", run["clients"], run.get("tick")), what, run, limits)
        rows.append(row[:4] + (row[4] + ("" if run["clients_exact"] else "; a client missed bytes"),
                               row[5] and run["clients_exact"], row[6]))
    for r in results["latency"]:
        p99 = limits["p99"]
        ok = r["median"] is not None and r["median"] <= limits["median"] and (p99 is None or r["p99"] <= p99)
        rows.append((("latency", r["form"], r["baud"]), "Line delay, %s, %s baud: median / 99th percentile" % (
            r["form"], format(r["baud"], ",")), "≤ %.0f ms median" % (1000 * limits["median"]) if p99 is None else
            "≤ %.0f / %.0f ms" % (1000 * limits["median"], 1000 * p99),
            r["median"], "%s / %s" % (format_ms(r["median"]), format_ms(r["p99"])), ok, r.get("stalls")))
    return rows


def format_share(cores):
    """A share of a core, with a third decimal below a tenth of a percent."""
    return format_value(cores and 100 * cores, "%.2f %%" if cores is None or cores >= 0.001 else "%.3f %%")


def cost_row(key, what, run, limits=WINDOWS_LIMITS):
    """A feed's row: share of a core at a busy receiver's rate, CPU s/MB at 3 Mbaud."""
    detail = "loss %.2f %%, wakes/s %s" % (100 * run["loss"], format_wakes(run))
    if run["baud"] < 3000000:
        cores = run.get("cores")
        return (key, what, "≤ %g %% of a core" % (100 * limits["busy"]), cores,
                "%s (%s)" % (format_share(cores), detail),
                cores is not None and cores <= limits["busy"], run.get("stalls"))
    per_mb = add_program_cpu(run)
    return (key, what, "≤ %g CPU s/MB, no loss" % limits["per_mb"], per_mb,
            "%s s/MB (%s)" % (format_value(per_mb, "%.3f"), detail),
            per_mb is not None and per_mb <= limits["per_mb"] and run["loss"] == 0, run.get("stalls"))


def render_targets(results):
    targets = results.get("targets")
    if not targets or "after" not in targets:
        return []
    before = {row[0]: row for row in target_rows(targets["before"])} if "before" in targets else {}
    label = results.get("before_label", "before")
    out = ["Cost targets, program and Wine's server together, measured from outside; the program before (%s) and"
           " now, each row measured for both one after the other:" % label, "",
           "| Measurement | Target | Before | Now | Now meets it | Host stalls ≥ 50 ms (longest), before; now |",
           "|---|---|--:|--:|---|---|"]
    for key, what, target, _, cell, met, stalls in target_rows(targets["after"]):
        old = before.get(key)
        out.append("| %s | %s | %s | %s | %s | %s; %s |" % (
            what, target, old[4] if old else "n/a", cell, "yes" if met else "**no**",
            format_stalls(old[6]) if old else "n/a", format_stalls(stalls)))
    return out


def render_daemon_targets(daemon):
    """The daemon's cost targets, its resident memory and socat's copy of
    the pty beside them."""
    rows = target_rows(daemon, DAEMON_LIMITS)
    memory = [m for m in [mode.get("memory") for mode in daemon["modes"]] + [(daemon["idle"] or {}).get("memory")]
              if m]
    if memory:
        most = max(m["hwm_kb"] for m in memory)
        rss = [m["rss_kb"] for m in memory]
        rows.append(("memory", "Resident memory: the largest VmHWM of %d runs (their VmRSS at the end)" % len(memory),
                     "under %d MB" % (DAEMON_MEMORY_KB // 1024), most, "%.1f MB (%.1f to %.1f MB)" % (
                         most / 1024, min(rss) / 1024, max(rss) / 1024), most < DAEMON_MEMORY_KB, None))
    yardstick = daemon.get("yardstick")
    if not rows and not yardstick:
        return []
    out = ["Cost targets of skyrelayd natively, measured from outside (%s); socat copying the same pty to TCP,"
           " fed the same way, is the yardstick:" % daemon["measured"], "",
           "| Measurement | Target | skyrelayd | Meets it | Host stalls ≥ 50 ms (longest) |", "|---|---|--:|---|---|"]
    for _, what, target, _, cell, met, stalls in rows:
        out.append("| %s | %s | %s | %s | %s |" % (what, target, cell, "yes" if met else "**no**",
                                                 format_stalls(stalls)))
    for run in (yardstick, daemon.get("yardstick_busy")):
        if not run:
            continue
        cell = cost_row(None, None, run, DAEMON_LIMITS)[4]
        out.append("| Yardstick: %s copying the pty to TCP, %s B/s every %d ms | none (a bare copy) | %s;"
                   " VmHWM %.1f MB | | %s |" % (run.get("version", "socat"), format(run["baud"] // 10, ","),
                                               round(run.get("tick", TICK) * 1000), cell,
                                               run["memory"].get("hwm_kb", 0) / 1024,
                                               format_stalls(run.get("stalls"))))
    return out


def join_parts(parts):
    return "\n\n".join("\n".join(part) for part in parts if part) + "\n"


def render_tables(results):
    """The Windows program's tables."""
    return join_parts((render_targets(results), render_runs(results), render_zero_loss(results),
                       render_feed(results), render_latency_and_idle(results)))


def render_daemon(results):
    """The daemon's tables: its targets with the yardstick, every feed, the line delay."""
    daemon = results.get("daemon")
    if not daemon:
        return "\n"
    return join_parts((render_daemon_targets(daemon), render_runs(daemon, DAEMON_PROCESSES), render_latency(daemon)))


def main():
    args = parse_args()
    results = read_or_run(args, run_bench)
    write_tables(((render_tables(results), args.markdown), (render_daemon(results), args.daemon_markdown)))
    return 0


def read_or_run(args, run):
    """The results of a run before (--from-json), or of `run(args)` now."""
    if args.from_json:
        with open(args.from_json) as f:
            return json.load(f)
    return run(args)


def write_tables(tables):
    """Prints each (text, path) and writes it to its path, when given."""
    for text, path in tables:
        print()
        print(text)
        if path:
            with open(path, "w") as f:
                f.write(text)


def snapshot_dist(dist, work, names=("skyrelay.exe", "zlib1.dll")):
    """Copies the program (the first of `names`) and what it loads into the
    work tree, so that a rebuild during the run cannot mix two programs in
    one table."""
    copy = os.path.join(work, "dist")
    os.makedirs(copy, exist_ok=True)
    for name in names:
        shutil.copy2(os.path.join(dist, name), os.path.join(copy, name))
    with open(os.path.join(copy, names[0]), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(os.path.join(dist, names[0]))))
    head = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"], capture_output=True, text=True).stdout
    return copy, {"name": names[0], "sha256": digest, "built": built, "commit": head.strip()}


def describe_program(program):
    return "%s sha256 %s…, built %s, tree at commit %s" % (program.get("name", "skyrelay.exe"),
                                                           program["sha256"][:16], program["built"], program["commit"])


def stop_on_signal(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def run_bench(args):
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    programs = args.programs.split(",")
    harness.CONFIG.update({"upmon": os.path.abspath(args.upmon), "tools": os.path.abspath(args.tools),
                           "work": args.work})
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, stop_on_signal)
    program = args.daemon_program = None
    if "windows" in programs:
        harness.CONFIG["dist"], program = snapshot_dist(os.path.abspath(args.dist), args.work)
        print("program %s" % describe_program(program), flush=True)
    if "windows" in programs and args.before:
        before_dist, before_program = snapshot_dist(os.path.abspath(args.before), os.path.join(args.work, "before"))
        args.before = before_dist
        print("before: program %s, built %s (%s)" % (before_program["sha256"][:16], before_program["built"],
                                                     args.before_label), flush=True)
    if "daemon" in programs:
        daemon = os.path.abspath(args.daemon)
        copy, args.daemon_program = snapshot_dist(os.path.dirname(daemon), os.path.join(args.work, "daemon"),
                                                  (os.path.basename(daemon),))
        harness.CONFIG["daemon"] = os.path.join(copy, os.path.basename(daemon))
        print("daemon %s" % describe_program(args.daemon_program), flush=True)
    bench = Bench(args)
    bench.results["program"] = program
    bench.results["before_label"] = args.before_label
    try:
        bench.run()
    finally:
        bench.close()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(bench.results, f, indent=1)
    return bench.results


if __name__ == "__main__":
    sys.exit(main())
