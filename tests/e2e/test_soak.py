"""Soak under faults: the real exe under Wine for a bounded time (SOAK_SECONDS,
150 by default; `make soak DURATION=...` for longer) on a receiver stream with
noise, while the server closes, resets, stalls past the retry window, floods
junk and sends its two commands at random moments, the COM port's device
disappears and comes back (found again by the program itself, or through
the serial-port dialog), and compression is switched.
A second soak, half as long, has the feed server's clients connect, read
slowly, flood and vanish while the receiver streams at a busy receiver's rate.

What must hold throughout: the window answers; every connection begins with
the handshake; every line that arrives is one the decoder produced for the
bytes fed, in order, never torn, merged or repeated (a break may lose lines);
frames always inflate; every feed client gets an unbroken run of the bytes
fed; nothing a client sends reaches the receiver; memory and threads stay
flat; shutdown ends with 0.
"""
import os
import random
import socket
import time

import harness   # first: it puts tools/ on the path
import rxsim
from decsim import receive_some
from harness import unwrap_window

SECONDS = float(os.environ.get("SOAK_SECONDS", "150"))
RATE = 150   # records a second: a busy receiver's decoded share of a 115200-baud line
FEED_RATE = 2300   # records a second in the feed soak: about 40,000 bytes, a busy real receiver


def process_figures(pid):
    """(resident kB, threads) of the Linux process running skyrelay.exe."""
    for linux, cmdline in harness.process_command_lines():
        if not cmdline.split(b"\0")[0].lower().endswith(b"skyrelay.exe"):   # not the launcher that waits for it
            continue
        try:
            with open("/proc/%d/status" % linux) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            return int(fields["VmRSS"].split()[0]), int(fields["Threads"])
        except (OSError, KeyError, ValueError):
            continue
    return None


class Soak(harness.ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.random = random.Random(1090)
        self.fed_lines = []       # every line the decoder produces for what was fed, in order
        self.timestamp = 0x200000
        self.seed = 1
        self.fed_bytes = bytearray()   # every byte written to the pty, in order

    def feed_second(self, port, rate=RATE):
        """About a second of receiver stream: records with noise between them."""
        records = rxsim.make_records(rate, seed=self.seed, ts_start=self.timestamp, rate=rate)
        self.seed += 1
        self.timestamp = records[-1].timestamp + 12000000 // rate
        chunks = []
        for record in records:
            chunks.append(record.wire())
            if self.random.random() < 0.2:   # noise without escape bytes: never a record of its own
                chunks.append(bytes(b for b in rxsim.noise(self.random.randint(1, 12), self.random.randint(0, 10**6))
                                    if b != 0x1A))
        self.fed_lines += rxsim.expected_lines(records)
        # Whole or not at all: a record cut off by a write given up on could
        # be completed by the next record's escape byte.
        data = b"".join(chunks)
        self.fed_bytes += data
        port.write(data, timeout=60)

    def swap_port(self):
        """The COM port disappears, and comes back through the serial dialog."""
        old = self.port
        old.wait_drained(timeout=60)   # close it between records, as a cable pulled between them
        old.close()
        self.ports.remove(old)
        time.sleep(1.0)
        self.port = self.com_port("COM7")
        self.driver.call("command", 105, pid=self.prog.pid)
        dialog = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Настройки",
                                                pid=self.prog.pid))
        ok = [c for c in dialog["children"] if c["id"] == 1][0]
        self.driver.call("click", ok["hwnd"], pid=self.prog.pid)
        self.port.wait_opened()

    def unplug_port(self):
        """The COM port's device goes and comes back; the program finds it again."""
        old = self.port
        old.wait_drained(timeout=60)
        old.close()
        self.ports.remove(old)
        time.sleep(self.random.uniform(0.3, 3.0))
        self.port = self.com_port("COM7")
        self.port.wait_opened(timeout=15)

    def server_fault(self):
        fault = self.random.choice(["close", "reset", "stall 6", "junk 100000", "original", "text", "text",
                                    "compress", "port", "unplug"])
        if fault == "compress":
            self.driver.call("command", 114, pid=self.prog.pid)
        elif fault == "port":
            self.swap_port()
        elif fault == "unplug":
            self.unplug_port()
        else:
            self.mon.command(fault)   # with no connection open the monitor just says so
        return fault

    def check_lines(self):
        """Every received line is a fed line, each at most once, in order
        within a connection and from one connection to the next. (The
        monitor reads an old connection's last lines after a new one's first.)"""
        position = {}
        for index, line in enumerate(self.fed_lines):
            position.setdefault(line, index)
        by_connection = {}
        for event, line in self.received_lines():
            self.assertTrue(line in position, "a line nobody fed: %r" % line)
            by_connection.setdefault(event["conn"], []).append(position[line])
        last = -1
        for conn in sorted(by_connection):
            indexes = by_connection[conn]
            self.assertGreater(indexes[0], last, "connection %d repeats or reorders earlier lines" % conn)
            self.assertEqual(indexes, sorted(set(indexes)), "connection %d: lines out of order or repeated" % conn)
            last = indexes[-1]
        return last

    def received_lines(self):
        """(event, line) for every line the monitor read while the program
        sent lines. The raw mode is the program's, not a connection's: it
        lasts across reconnections, and the switch back is not marked in the
        stream, so the monitor reads raw bytes as lines for a while (whole
        compressed batches of them). Lines read while raw bytes were asked
        for are left out, and after each switch back a connection's lines
        count from its first line of the decoder's (taken from its '@' on)."""
        fed = set(self.fed_lines)
        events = self.mon.events()
        switched = any(e["event"] == "sent" and e["what"] in ("original", "text") for e in events)
        raw = False
        settled = set()
        for event in events:
            if event["event"] == "sent" and event["what"] in ("original", "text"):
                raw = event["what"] == "original"
                settled = set()
                continue
            if event["event"] != "line" or raw:
                continue
            line = event["text"].encode("latin-1")
            if event["conn"] not in settled and switched:
                line = line[line.rfind(b"@"):]
                if line not in fed:
                    continue
                settled.add(event["conn"])
            yield event, line

    def check_connections(self):
        events = self.mon.events()
        for conn in {e["conn"] for e in events if e["event"] == "connect"}:
            own = [e for e in events if e.get("conn") == conn and e["event"] in ("handshake", "line", "frame", "raw")]
            if own:
                self.assertEqual(own[0]["event"], "handshake", "connection %d begins with the handshake" % conn)
        self.assertFalse([e for e in events if e["event"] in ("frame-error", "inflate-error")],
                         "frames always unframe and inflate")
        self.assertFalse([line for _, line in self.received_lines() if not line.startswith(b"@")])

    def check_figures(self, start_figures, end_figures):
        if start_figures and end_figures:
            self.assertLess(end_figures[0], start_figures[0] * 1.5 + 8000, "memory stays flat")
            self.assertLessEqual(end_figures[1], start_figures[1] + 3, "threads stay flat")

    def test_soak_under_faults(self):
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        settings = {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n",
                    "initmkp2.ini": "%d\n127.0.0.1\n" % self.mon.port, "time.ini": "20\n"}
        self.prog = self.program(settings=settings).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()
        for _ in range(5):
            self.feed_second(self.port)   # warm up before the first figures
        start_figures = process_figures(self.prog.pid)
        deadline = time.monotonic() + SECONDS
        faults = []
        next_fault = time.monotonic() + 3
        while time.monotonic() < deadline:
            started = time.monotonic()
            self.feed_second(self.port)
            self.driver.main_window(self.prog.pid, timeout=10)   # the window answers
            if started >= next_fault:
                faults.append(self.server_fault())
                next_fault = time.monotonic() + self.random.uniform(2, 6)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        self.mon.command("text")
        for _ in range(3):
            self.feed_second(self.port)
        harness.wait_until(lambda: self.mon.handshakes() and self.check_lines() >= 0, 30, message="lines flowing")
        end_figures = process_figures(self.prog.pid)
        last = self.check_lines()
        self.check_connections()
        received = len([e for e in self.mon.events() if e["event"] == "line"])
        print("soak: %d s, %d faults (%s), %d connections, %d lines fed, %d received, memory kB and threads %s -> %s"
              % (SECONDS, len(faults), ",".join(sorted(set(faults))), len(self.mon.connections()),
                 len(self.fed_lines), received, start_figures, end_figures))
        self.assertGreater(received, len(self.fed_lines) // 4, "most lines arrive despite the faults")
        self.assertGreaterEqual(last, 0)
        self.check_figures(start_figures, end_figures)
        self.assertEqual(self.close_program(self.prog, timeout=60), 0)

    def test_soak_with_feed_clients(self):
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        with socket.create_server(("127.0.0.1", 0)) as probe:
            server_port = probe.getsockname()[1]
        settings = {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n",
                    "initmkp2.ini": "%d\n127.0.0.1\n" % self.mon.port, "server.ini": "%d\n127.0.0.1\n" % server_port}
        self.prog = self.program(settings=settings).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()
        clients = FeedClients(server_port, random.Random(1091))
        self.addCleanup(clients.close_all)
        for _ in range(3):
            self.feed_second(self.port, FEED_RATE)
        start_figures = process_figures(self.prog.pid)
        deadline = time.monotonic() + SECONDS / 2
        while time.monotonic() < deadline:
            started = time.monotonic()
            clients.act()
            self.feed_second(self.port, FEED_RATE)
            clients.read()
            self.driver.main_window(self.prog.pid, timeout=10)   # the window answers
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        for _ in range(3):
            self.feed_second(self.port, FEED_RATE)
        harness.wait_until(lambda: self.check_lines() >= len(self.fed_lines) - 1, 30, message="every line upstream")
        self.port.wait_drained(timeout=30)
        finished = clients.finish()
        end_figures = process_figures(self.prog.pid)
        fed = bytes(self.fed_bytes)
        for name, data in finished:
            self.assertIn(data, fed, "a %s client got an unbroken run of the bytes fed" % name)
        self.check_connections()
        self.assertEqual(self.port.read_available(), b"", "nothing a client sent reached the receiver")
        print("feed soak: %d s, %d bytes fed, %d clients (%s), %d lines upstream, memory kB and threads %s -> %s"
              % (SECONDS / 2, len(fed), clients.opened, clients.summary(), len(self.mon.lines()), start_figures,
                 end_figures))
        self.assertGreater(sum(len(data) for _, data in finished), 0)
        self.check_figures(start_figures, end_figures)
        self.assertEqual(self.close_program(self.prog, timeout=60), 0)


class FeedClients:
    """The feed server's clients in the soak, driven once a second from the
    test's thread: readers (some leave after a while), slow readers that
    never read, flooders, clients that vanish at once, and silent ones."""

    KINDS = ("reader", "reader", "slow", "flood", "vanish", "silent")

    def __init__(self, port, rng):
        self.port = port
        self.random = rng
        self.open = []        # (kind, socket, bytearray)
        self.finished = []    # (kind, bytes) of readers that left
        self.opened = 0
        self.kinds = {}

    def connect(self, kind):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if kind == "slow":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            sock.connect(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            return
        sock.setblocking(False)
        self.opened += 1
        self.kinds[kind] = self.kinds.get(kind, 0) + 1
        if kind == "vanish":
            sock.close()
            return
        self.open.append((kind, sock, bytearray()))

    def act(self):
        if len(self.open) < 40:
            self.connect(self.random.choice(self.KINDS))
        for kind, sock, data in list(self.open):
            if kind == "flood":
                try:
                    sock.send(b"#43-13\n" + bytes(4000))
                except OSError:
                    pass
            if kind in ("reader", "flood", "silent") and self.random.random() < 0.05:
                self.leave((kind, sock, data))

    def read(self):
        for kind, sock, data in self.open:
            if kind == "slow":
                continue
            chunk = receive_some(sock)
            while chunk:
                data += chunk
                chunk = receive_some(sock)

    def leave(self, client):
        kind, sock, data = client
        self.open.remove(client)
        sock.close()
        if kind == "reader":
            self.finished.append((kind, bytes(data)))

    def finish(self):
        """Reads what the readers still have coming, then closes every client."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            self.read()
            time.sleep(0.1)
        for client in list(self.open):
            self.leave(client)
        return self.finished

    def summary(self):
        return ", ".join("%d %s" % (count, kind) for kind, count in sorted(self.kinds.items()))

    def close_all(self):
        for _, sock, _ in self.open:
            sock.close()
        self.open = []


if __name__ == "__main__":
    harness.main()
