"""A quick look at what the program costs per second, for working on its
cost: program and Wine's server CPU and wakes (context switches of all their
threads), with the upstream link up: IDLE seconds (30) silent, then a
binary receiver at 40,000 B/s fed every 10 ms and 300,000 B/s fed every 4 and
10 ms (ROWS=1: the first only); per-thread CPU and wakes beside each. MODE="0\n0" for a text receiver, RAW=1
for raw upstream. Run like the end-to-end tests:
    python3 bench/cost_probe.py --upmon build/native/upmon --dist dist --tools build/win32 --work build/probe
The full figures come from bench/throughput.py (make bench)."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness   # first: it puts tools/ on the path
import rxsim
import throughput as tp

class Cost(harness.ProgramTestCase):
    def threads(self, pid):
        out = {}
        for t in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                    ran = int(f.read().split()[0]) / 1e9   # nanoseconds on a CPU
                with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                    switches = sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
                with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                    name = f.read().strip()
                out[t] = (ran, switches, name)
            except OSError:
                pass
        return out

    def measure(self, pids, seconds, work=None):
        th0 = self.threads(pids["exe"])
        c0 = tp.snapshot_cpu(pids); w0 = tp.snapshot_wakes(pids); t0 = time.monotonic()
        if work: work()
        else: time.sleep(seconds)
        dt = time.monotonic() - t0
        c = tp.subtract_cpu(c0, tp.snapshot_cpu(pids)); w = tp.subtract_cpu(w0, tp.snapshot_wakes(pids))
        th = self.threads(pids["exe"])
        rows = []
        for t, (cpu, sw, name) in th.items():
            cpu0, sw0, _ = th0.get(t, (0, 0, ""))
            rows.append((round(cpu - cpu0, 3), round((sw - sw0) / max(dt, 0.001)), name + "/" + t))
        print("   threads (CPU s, wakes/s):", sorted(rows, reverse=True)[:8], "sum %.3f" % sum(r[0] for r in rows))
        return dt, c, w

    def feed(self, port, rate, period, seconds):
        records = rxsim.make_records(int(rate * seconds / 25), seed=5, rate=rate / 25)
        data = b"".join(r.wire() for r in records)
        per = int(rate * period)
        def work():
            t0 = time.monotonic()
            for k, i in enumerate(range(0, len(data), per)):
                port.write(data[i:i + per])
                time.sleep(max(0, t0 + (k + 1) * period - time.monotonic()))
            port.wait_drained()
        return len(data), work

    def test_cost(self):
        mode = os.environ.get("MODE", "1\n0")
        self.mon = self.monitor()
        port = self.com_port("COM7")
        settings = {"init.ini": "COM7\n3000000\n", "initmkp2.ini": "%d\n127.0.0.1\n" % self.mon.port,
                    "BinarComOn.ini": "%s\n0\n60\n" % mode}
        prog = self.program(settings=settings).start()
        self.driver.main_window(prog.pid)
        port.wait_opened(baud=3000000)
        self.wait_handshakes(1)
        if os.environ.get("RAW"): self.mon.command("original")
        pids = tp.find_processes(self.wine.prefix, prog.dir)
        time.sleep(3)
        dt, c, w = self.measure(pids, float(os.environ.get("IDLE", "30")))
        print("idle: exe %.2f%% wineserver %.2f%% total %.2f%% of a core; wakes/s exe %.0f ws %.0f" % (
            100 * c["exe"] / dt, 100 * c["wineserver"] / dt, 100 * (c["exe"] + c["wineserver"]) / dt, w["exe"] / dt, w["wineserver"] / dt))
        rows = ((40000, 0.010, 20), (300000, 0.004, 10), (300000, 0.010, 10))
        for rate, period, secs in rows[:int(os.environ.get("ROWS", "3"))]:
            n, work = self.feed(port, rate, period, secs)
            dt, c, w = self.measure(pids, 0, work)
            mb = n / 1e6
            print("%d B/s every %d ms: %.2f%% of a core, %.3f CPU s/MB (exe %.3f ws %.3f); wakes/s exe %.0f ws %.0f" % (
                rate, period * 1000, 100 * (c["exe"] + c["wineserver"]) / dt, (c["exe"] + c["wineserver"]) / mb,
                c["exe"] / mb, c["wineserver"] / mb, w["exe"] / dt, w["wineserver"] / dt))
        prog.kill()

if __name__ == "__main__":
    harness.main()
