"""Counts the program's requests to Wine's server per thread and kind
(WINEDEBUG=+server), with the upstream link up: 10 s silent, then a binary
receiver at 40,000 B/s fed every 10 ms (RATE and STEP_MS change it; FEED=N
connects N feed clients that read everything). Run like the end-to-end tests:
    python3 bench/server_calls.py --upmon build/native/upmon --dist dist --tools build/win32 --work build/probe"""
import collections
import os
import re
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness   # first: it puts tools/ on the path
import rxsim

SECONDS = 10

def count(path, start, end):
    per = collections.Counter()
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    for line in data.decode("latin-1").splitlines():
        m = re.match(r"^(?:[\d.]+:)?([0-9a-f]{4}): (\w+)\(", line)
        if m:
            per[(m.group(1), m.group(2))] += 1
    return per

class Trace(harness.ProgramTestCase):
    def test_trace(self):
        mon = self.monitor()
        self.mon = mon
        port = self.com_port("COM7")
        binary = int(os.environ.get("BIN", "1"))
        settings = {"init.ini": "COM7\n3000000\n", "initmkp2.ini": "%d\n127.0.0.1\n" % mon.port,
                    "BinarComOn.ini": "%d\n0\n0\n60\n" % binary}
        clients = int(os.environ.get("FEED", "0"))
        if clients:
            with socket.create_server(("127.0.0.1", 0)) as probe:
                feed_port = probe.getsockname()[1]
            settings["server.ini"] = "%d\n127.0.0.1\n" % feed_port
        self.wine.env["WINEDEBUG"] = "+server"
        prog = self.program(settings=settings).start()
        self.wine.env["WINEDEBUG"] = "-all"
        self.driver.main_window(prog.pid)
        port.wait_opened(baud=3000000)
        self.wait_handshakes(1)
        if clients:
            self.read_feed(feed_port, clients)
        time.sleep(2)
        log = os.path.join(prog.dir, "launch.log")
        a = os.path.getsize(log); time.sleep(SECONDS); b = os.path.getsize(log)
        self.report("idle", count(log, a, b), SECONDS)
        rate = int(os.environ.get("RATE", "40000"))
        step = float(os.environ.get("STEP_MS", "10")) / 1000
        records = rxsim.make_records(rate * SECONDS // 25, seed=5, rate=rate // 25)
        data = b"".join(r.wire() for r in records)
        per = int(rate * step)
        a = os.path.getsize(log)
        t0 = time.monotonic()
        for k, i in enumerate(range(0, len(data), per)):
            port.write(data[i:i + per])
            time.sleep(max(0, t0 + (k + 1) * step - time.monotonic()))
        b = os.path.getsize(log)
        seconds = time.monotonic() - t0
        self.report("%d B/s every %g ms, %.1f s, %d bytes" % (rate, step * 1000, seconds, len(data)),
                    count(log, a, b), seconds)
        prog.kill()

    def read_feed(self, port, count):
        socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        def drain(sock):
            while sock.recv(65536):
                pass
        for sock in socks:
            threading.Thread(target=drain, args=(sock,), daemon=True).start()

    def report(self, what, per, seconds):
        total = sum(per.values())
        print("== %s: %d requests, %.0f/s" % (what, total, total / seconds))
        threads = collections.Counter()
        for (t, k), n in per.items():
            threads[t] += n
        for t, n in threads.most_common(8):
            kinds = sorted(((n2, k) for (t2, k), n2 in per.items() if t2 == t), reverse=True)[:8]
            print("  thread %s: %.0f/s  %s" % (t, n / seconds, ", ".join("%s %.0f" % (k, n2 / seconds) for n2, k in kinds)))

if __name__ == "__main__":
    harness.main()
