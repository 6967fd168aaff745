"""`make run`: skyrelay.exe under Wine on a simulated receiver, feeding the
upstream monitor on loopback.

The program gets a pty as its COM port, fed by the receiver simulator, and
the upstream monitor as its server; the console shows the handshake, what
the program writes to the receiver and, every few seconds, the newest lines
of its window and the lines the monitor received. Ctrl-C closes the program
through its own shutdown and prints its exit code.
"""
import argparse
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import rxsim  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--upmon", required=True)
    parser.add_argument("--form", choices=("text", "binary"), default="binary")
    parser.add_argument("--rate", type=float, default=200.0, help="records per second")
    return parser.parse_args()


def settings_for(form, monitor_port):
    return {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "%d\n0\n0\n60\n" % (form == "binary"),
            "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port}


def show_monitor(monitor, shown):
    """Prints the handshakes and a count of lines received since last time."""
    events = monitor.events()
    for event in events[shown:]:
        if event["event"] == "handshake":
            print("upstream handshake: " + " ".join(line.strip() for line in event["lines"]))
        if event["event"] == "close":
            print("upstream connection %d closed by %s" % (event["conn"], event["by"]))
    lines = [e for e in events[shown:] if e["event"] == "line"]
    bad = [e for e in lines if e["form"] == "malformed"]
    if lines:
        print("upstream: %d lines (%d malformed), last %s" % (len(lines), len(bad), lines[-1]["text"].strip()))
    return len(events)


def feed_receiver(port, form, rate, stop):
    """Feeds the simulated receiver's stream to the pty until `stop` is set."""
    seed = 1
    timestamp = rxsim.DEFAULT_TS_START
    while not stop.is_set():
        records = rxsim.make_records(int(rate), seed=seed, ts_start=timestamp, rate=rate)
        timestamp = records[-1].timestamp + int(rxsim.TICKS_PER_SECOND / rate)
        data = rxsim.binary_stream(records)[0] if form == "binary" else rxsim.text_stream(records, seed=seed)[0]
        started = time.monotonic()
        port.write(data)
        seed += 1
        stop.wait(max(0.0, 1.0 - (time.monotonic() - started)))


def show_window(driver, program):
    answer = driver.call("list", pid=program.pid)
    windows = answer.get("windows", answer) if isinstance(answer, dict) else answer
    for window in windows:
        if window.get("class") == "skyRelayClass":
            lines = [t.strip() for t in harness.window_texts(window)]
            print("window: " + " | ".join(line for line in lines[14:19] if line))


def main():
    args = parse_args()
    harness.CONFIG.update({"dist": os.path.abspath(args.dist), "tools": os.path.abspath(args.tools),
                           "work": os.path.abspath(args.work), "upmon": os.path.abspath(args.upmon)})
    os.makedirs(harness.CONFIG["work"], exist_ok=True)
    display = harness.Display()
    wine = harness.Wine(display)
    port = harness.ComPort(wine, "COM7")
    monitor = harness.Monitor(harness.CONFIG["work"])
    program = harness.Program(wine, os.path.join(harness.CONFIG["work"], "program"),
                              settings=settings_for(args.form, monitor.port)).start()
    driver = harness.Driver(wine, program.dir)
    print("skyrelay is running (pid %d) on COM7 -> %s, display %s, %s receiver at %g records/s, "
          "upstream monitor on 127.0.0.1:%d (log %s); Ctrl-C ends it"
          % (program.pid, os.ttyname(port.slave), display.name, args.form, args.rate, monitor.port, monitor.log_path))
    stop = threading.Event()
    feeder = threading.Thread(target=feed_receiver, args=(port, args.form, args.rate, stop), daemon=True)
    feeder.start()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    shown = 0
    events_shown = 0
    try:
        while not stop.is_set() and program.running():
            received = port.read_available()
            if len(received) > shown:
                print("to receiver: %r" % received[shown:])
                shown = len(received)
            show_window(driver, program)
            events_shown = show_monitor(monitor, events_shown)
            stop.wait(3)
    finally:
        stop.set()
        if program.running():
            driver.call("close", pid=program.pid)
            print("skyrelay ended with exit code %d" % program.wait_exit(30))
        port.close()
        monitor.close()
        wine.stop()
        display.close()


if __name__ == "__main__":
    main()
