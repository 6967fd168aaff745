"""The Linux daemon skyrelayd, natively, driven from outside as the Windows
program is under Wine: a real pty as the receiver's device, the upstream
monitor, the stand-in decoder port and feed clients on loopback, the
daemon's own output read from its standard output, and signals. The
expected bytes are those the Windows program's tests expect: the same lines
plain and compressed, the feed clients' exact bytes, a record file read back
byte for byte and played out of the device."""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness   # noqa: E402  (puts tools/ on the path)
import decsim    # noqa: E402
import rxsim     # noqa: E402

CONFIG = harness.CONFIG
CAPTURE = os.path.join(harness.ROOT, "..", "shared", "data", "beast-capture-2018-04-03.bin")
CAPTURE_LINES = 13954   # the capture's records at threshold 0, keep-alives aside


def capture():
    with open(CAPTURE, "rb") as f:
        return f.read()


def daemon_command():
    """The daemon, behind the emulator when it is built for another machine."""
    return ([CONFIG["emulator"]] if CONFIG.get("emulator") else []) + [CONFIG["daemon"]]


class Device(harness.Receiver):
    """The receiver's pty, reached by the daemon through a symlink of the
    test's own, so that a new pty can take the old one's place."""

    def wait_opened(self, baud, daemon, opens=1, timeout=20):
        """The daemon set the line's rate and then said the device is open
        (`opens` times in its run): its queues, flushed as it opens, are
        empty by then, so what is written now reaches it."""
        wanted = getattr(termios, "B%d" % baud)
        harness.wait_until(lambda: self.rate() == wanted, timeout, message="the device to be opened at %d" % baud)
        line = "Источник: %s  Порт открыт" % self.link
        harness.wait_until(lambda: daemon.output().count(line) >= opens, timeout, message="%r %d times" % (line, opens))

    def write_paced(self, data, bytes_per_second, chunk=8192):
        """Writes `data` no faster than a receiver sends it."""
        started = time.monotonic()
        for offset in range(0, len(data), chunk):
            due = started + offset / bytes_per_second
            if due > time.monotonic():
                time.sleep(due - time.monotonic())
            self.write(data[offset:offset + chunk])


class Daemon:
    """One run of skyrelayd with a settings folder of its own; its output
    goes to a file (read as it grows) and its errors to another."""

    def __init__(self, case_dir, settings, args=()):
        self.case_dir = case_dir
        self.config = os.path.join(case_dir, "etc")
        os.makedirs(self.config, exist_ok=True)
        for name, content in settings.items():
            self.write_setting(name, content)
        self.out_path = os.path.join(case_dir, "stdout.txt")
        self.err_path = os.path.join(case_dir, "stderr.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(daemon_command() + ["--config", self.config] + list(args),
                                            cwd=case_dir, stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def write_setting(self, name, content):
        with open(os.path.join(self.config, name), "wb") as f:
            f.write(content.encode("cp1251") if isinstance(content, str) else content)

    def output(self):
        with open(self.out_path, encoding="utf-8") as f:
            return [line.rstrip("\n").split(" ", 1)[1] for line in f if line.endswith("\n")]

    def errors(self):
        with open(self.err_path, encoding="utf-8") as f:
            return f.read()

    def wait_output(self, text, timeout=20):
        return harness.wait_until(lambda: text in self.output(), timeout,
                                  message="%r in the daemon's output (have %r)" % (text, self.output()[-5:]))

    def signal(self, number):
        self.process.send_signal(number)

    def wait_exit(self, timeout=10):
        return self.process.wait(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


def settings(monitor_port, device, binary=1, compress=0, extra=None):
    values = {"init.ini": "%s\n115200\n" % device, "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
              "BinarComOn.ini": "%d\n%d\n0\n60\n" % (binary, compress), "porog.ini": "0\n"}
    values.update(extra or {})
    return values


class DaemonTestCase(unittest.TestCase):

    def setUp(self):
        self.case_dir = os.path.join(CONFIG["work"], type(self).__name__, self._testMethodName)
        os.makedirs(self.case_dir, exist_ok=True)
        self.mon = harness.Monitor(CONFIG["work"])
        self.addCleanup(self.mon.close)
        self.device = Device(os.path.join(self.case_dir, "ttyRX"))
        self.addCleanup(self.device.close)

    def fresh_monitor(self):
        """A new upstream monitor in place of the test's first one."""
        self.mon.close()
        self.mon = harness.Monitor(CONFIG["work"])
        self.addCleanup(self.mon.close)

    def start(self, values, args=()):
        daemon = Daemon(self.case_dir, values, args)
        self.addCleanup(daemon.kill)
        return daemon

    def wait_handshakes(self, count, timeout=20):
        return harness.wait_until(lambda: len(self.mon.handshakes()) >= count and self.mon.handshakes(), timeout,
                                  message="%d handshakes" % count)[count - 1]

    def wait_all_lines(self, conn, count, trickle=False):
        """The first `count` lines upstream. A compressed batch goes out with
        the first data after its period: with `trickle`, records keep coming
        (timestamps after the capture's) until all have arrived."""
        if not trickle:
            return self.wait_lines(conn, count)
        records = iter(rxsim.make_records(400, seed=99, ts_start=0xFFFF00000000))

        def arrived():
            self.device.write(next(records).wire())
            return len(self.mon.lines(conn)) >= count and self.mon.lines(conn)
        return harness.wait_until(arrived, 60, interval=0.2, message="%d lines upstream" % count)

    def stop_and_read_stats(self, daemon):
        """Stops the daemon in order; the stats file it wrote last."""
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)
        with open(os.path.join(self.case_dir, "stats.json")) as f:
            return json.load(f)

    def wait_lines(self, conn, count, timeout=30):
        return harness.wait_until(lambda: len(self.mon.lines(conn)) >= count and self.mon.lines(conn), timeout,
                                  message="%d lines upstream (have %d)" % (count, len(self.mon.lines(conn))))


class Data(DaemonTestCase):

    def test_capture_through_the_device_plain_and_compressed(self):
        plain = None
        for compress in (0, 1):
            with self.subTest(compress=compress):
                self.fresh_monitor()
                daemon = self.start(settings(self.mon.port, self.device.link, compress=compress))
                handshake = self.wait_handshakes(1)
                self.assertEqual(handshake["lines"][3], "#BINARY:COMPRESS\r\n" if compress else "#BINARY\r\n")
                self.device.wait_opened(115200, daemon)
                self.device.write(capture())
                lines = self.wait_all_lines(handshake["conn"], CAPTURE_LINES, trickle=compress)[:CAPTURE_LINES]
                if plain is None:
                    plain = lines
                self.assertEqual(lines, plain)
                errors = [e for e in self.mon.events() if e["event"] in ("frame-error", "inflate-error")]
                self.assertFalse(errors)
                self.check_stats_match(daemon, handshake["conn"], fed=len(capture()) if not compress else None)

    def check_stats_match(self, daemon, conn, fed):
        """The stats file the daemon wrote as it stopped counts what the
        server received on the connection, exactly: its lines, by kind, and
        every byte (handshake and frames included)."""
        stats = self.stop_and_read_stats(daemon)
        closed = harness.wait_until(lambda: [e for e in self.mon.events() if e["event"] == "close"
                                             and e["conn"] == conn], 20, message="the connection's end")[0]
        counts = closed["counts"]
        lines = sum(counts[k] for k in ("record1", "record2", "record3", "text", "malformed"))
        self.assertEqual(stats["lines_sent"], lines)
        self.assertEqual(stats["records_received"], lines)
        self.assertEqual(stats["lines_below_threshold"], 0)
        self.assertEqual(stats["records_mode_ac"], counts["record1"])
        self.assertEqual(stats["records_mode_s_long"], counts["record3"])
        self.assertEqual(stats["bytes_upstream"], counts["wire_bytes"])
        self.assertEqual(stats["frames_sent"], counts["frames"])
        self.assertEqual(stats["upstream_connects"], 1)
        if fed is not None:
            self.assertEqual(stats["bytes_received"], fed)

    def test_text_lines_and_the_servers_two_commands(self):
        daemon = self.start(settings(self.mon.port, self.device.link, binary=0))
        conn = self.wait_handshakes(1)["conn"]
        self.device.wait_opened(115200, daemon)
        data, expected = rxsim.text_stream(200, seed=5)
        self.device.write(data)
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)
        self.mon.command("original")
        raw = b"*8D4840D6202CC371C32CE0576098;\r\n" * 20
        self.device.write(raw)
        harness.wait_until(lambda: raw in self.mon.raw(conn), 20, message="the raw bytes upstream")
        self.mon.command("text")
        more, more_expected = rxsim.text_stream(20, seed=6)
        count = len(self.mon.lines(conn))
        self.device.write(more)
        harness.wait_until(lambda: self.mon.lines(conn)[count:] == more_expected, 20, message="lines again")
        # A text-mode receiver is reset at start-up and told to stop at the end.
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)
        self.assertIn(b"#00\n", self.device.read_available())
        self.assertTrue(self.device.received.endswith(b"#43-00\n"))

    def test_lines_print_only_with_lines_and_notices_always(self):
        """Decoded lines print with --lines only (without it nobody reads
        them, and the daemon no longer offers them to its display); the
        senders' notices print either way."""
        data, expected = rxsim.binary_stream(rxsim.make_records(300, seed=8), threshold=0)
        for args in ([], ["--lines"]):
            with self.subTest(args=args):
                self.fresh_monitor()
                daemon = self.start(settings(self.mon.port, self.device.link, compress=1), args=args)
                conn = self.wait_handshakes(1)["conn"]
                self.device.wait_opened(115200, daemon)
                self.device.write(data)
                self.assertEqual(self.wait_all_lines(conn, len(expected), trickle=True)[:len(expected)], expected)
                harness.wait_until(lambda: any(re.fullmatch(r"\d+ -> \d+", text) for text in daemon.output()), 20,
                                   message="a batch's notice")
                shown = [(text + "\r\n").encode("latin-1") for text in daemon.output() if text.startswith("@")]
                if args:
                    self.assertTrue(shown)
                    self.assertLessEqual(set(shown), set(self.mon.lines(conn)))   # lines as sent, trickle's too
                else:
                    self.assertEqual(shown, [])
                daemon.signal(signal.SIGTERM)
                self.assertEqual(daemon.wait_exit(), 0)

    def test_capture_over_tcp(self):
        server = decsim.DecoderServer(binary=True)
        self.addCleanup(server.close)
        self.start(settings(self.mon.port, self.device.link,
                            extra={"tcpsource.ini": "%d\n127.0.0.1\n" % server.port}))
        conn = self.wait_handshakes(1)["conn"]
        harness.wait_until(lambda: server.accepted >= 1 and server.connected(), 20, message="the daemon at the decoder")
        server.feed(capture())
        self.assertEqual(len(self.wait_lines(conn, CAPTURE_LINES)), CAPTURE_LINES)


class Recovery(DaemonTestCase):

    def test_device_unplugged_and_back(self):
        daemon = self.start(settings(self.mon.port, self.device.link))
        conn = self.wait_handshakes(1)["conn"]
        self.device.wait_opened(115200, daemon)
        self.device.unplug()
        daemon.wait_output("Источник: %s  Порт потерян" % self.device.link)
        self.device.plug()
        self.device.wait_opened(115200, daemon, opens=2, timeout=30)
        data, expected = rxsim.binary_stream(rxsim.make_records(50, seed=3), threshold=0)
        self.device.write(data)
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)
        stats = self.stop_and_read_stats(daemon)
        self.assertEqual((stats["source_losses_serial"], stats["source_losses"], stats["source_opens"]), (1, 1, 2))

    def test_server_close_and_reset_reconnect_and_the_idle_link_has_keep_alive(self):
        daemon = self.start(settings(self.mon.port, self.device.link))
        self.wait_handshakes(1)
        # A server that vanishes without a word is left to keep-alive probes.
        sockets = subprocess.run(["ss", "-tno", "state", "established", "( dport = :%d )" % self.mon.port],
                                 check=True, capture_output=True, text=True, timeout=30).stdout
        self.assertIn("timer:(keepalive,", sockets)
        for count, (how, reason) in enumerate((("close", "сервер закрыл соединение"),
                                               ("reset", "соединение сброшено")), start=2):
            with self.subTest(how=how):
                self.mon.command(how)
                self.wait_handshakes(count)
                daemon.wait_output("Связь с сервером разорвана: " + reason)
        connections = [h["conn"] for h in self.mon.handshakes()]
        self.assertEqual(len(set(connections)), 3)
        stats = self.stop_and_read_stats(daemon)
        self.assertEqual((stats["upstream_connects"], stats["upstream_breaks"], stats["upstream_breaks_server_closed"],
                          stats["upstream_breaks_reset"]), (3, 2, 1, 1))


class Signals(DaemonTestCase):

    def test_reload_takes_a_new_server_and_term_ends_in_order(self):
        daemon = self.start(settings(self.mon.port, self.device.link))
        self.wait_handshakes(1)
        other = harness.Monitor(CONFIG["work"])
        self.addCleanup(other.close)
        daemon.write_setting("initmkp2.ini", "%d\n127.0.0.1\n" % other.port)
        daemon.signal(signal.SIGHUP)
        harness.wait_until(lambda: other.handshakes(), 20, message="a handshake at the new server")
        daemon.wait_output("Настройки перечитаны: initmkp2.ini")
        started = time.monotonic()
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(timeout=5), 0)
        self.assertLess(time.monotonic() - started, 5)
        harness.wait_until(lambda: any(e["event"] == "close" for e in other.events()), 10,
                           message="the link closed")

    def test_one_daemon_per_settings_folder(self):
        first = self.start(settings(self.mon.port, self.device.link))
        self.wait_handshakes(1)
        second = subprocess.run(daemon_command() + ["--config", first.config], capture_output=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.assertIn("process %d" % first.process.pid, second.stderr.decode())
        self.assertEqual(len(self.mon.connections()), 1)

    def test_command_line_and_settings_folder_mistakes(self):
        cases = [(["--bogus"], 2, "unknown argument"), (["--config", "/nonexistent/skyrelay"], 1, "not a folder"),
                 (["--version"], 0, ""), (["--help"], 0, "")]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = subprocess.run(daemon_command() + args, capture_output=True, timeout=10, cwd=self.case_dir)
                self.assertEqual(result.returncode, code)
                self.assertIn(message, result.stderr.decode())


class FeedAndRecords(DaemonTestCase):

    def test_feed_clients_get_exactly_the_bytes_and_a_slow_one_is_dropped(self):
        with socket.create_server(("127.0.0.1", 0)) as probe:
            feed_port = probe.getsockname()[1]
        daemon = self.start(settings(self.mon.port, self.device.link,
                                     extra={"server.ini": "%d\n127.0.0.1\n" % feed_port}))
        conn = self.wait_handshakes(1)["conn"]
        self.device.wait_opened(115200, daemon)
        daemon.wait_output("Сервер: % 5d  Потребителей: 0" % feed_port)
        clients = [socket.create_connection(("127.0.0.1", feed_port)) for _ in range(3)]
        for client in clients:
            self.addCleanup(client.close)
        slow = socket.socket()
        self.addCleanup(slow.close)
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.connect(("127.0.0.1", feed_port))
        daemon.wait_output("Сервер: % 5d  Потребителей: 4" % feed_port)
        data = capture() * 3   # past the slow client's half a megabyte
        received = {client: bytearray() for client in clients}

        def read_all(client):   # each client reads on its own, as a real one does
            client.settimeout(30)
            while len(received[client]) < len(data):
                chunk = client.recv(65536)
                if not chunk:
                    return
                received[client] += chunk
        readers = [threading.Thread(target=read_all, args=(c,), daemon=True) for c in clients]
        for reader in readers:
            reader.start()
        # At a busy 3,000,000-baud receiver's rate, not a pty's: a burst far
        # faster than any receiver would leave every client behind at once.
        self.device.write_paced(data, 200000)
        for reader in readers:
            reader.join(60)
        for i, client in enumerate(clients):
            self.assertTrue(bytes(received[client]) == data,
                            "feed client %d got %d of %d bytes, or others" % (i, len(received[client]), len(data)))
        daemon.wait_output("Сервер: % 5d  Потребителей: 3" % feed_port)
        daemon.wait_output("Потребитель отключен: отстал от потока")
        self.assertEqual(len(self.wait_lines(conn, 3 * CAPTURE_LINES, timeout=60)), 3 * CAPTURE_LINES)
        stats = self.stop_and_read_stats(daemon)
        self.assertEqual((stats["feed_clients_accepted"], stats["feed_clients_dropped"]), (4, 1))

    def test_a_recording_is_played_back_by_the_next_run(self):
        record = os.path.join(self.case_dir, "record.txt")
        daemon = self.start(settings(self.mon.port, self.device.link), args=["--record", record])
        conn = self.wait_handshakes(1)["conn"]
        self.device.wait_opened(115200, daemon)
        data, expected = rxsim.binary_stream(rxsim.make_records(40, seed=8), threshold=0)
        self.device.write(data)
        self.wait_lines(conn, len(expected))
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)
        with open(record, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(bytes(int(line.split(b" ")[0], 16) for line in lines if line), data)

        # Played back: to the receiver and, raw, upstream.
        self.fresh_monitor()
        self.device.received = b""
        player = self.start(settings(self.mon.port, self.device.link), args=["--play", record])
        conn = self.wait_handshakes(1)["conn"]
        player.wait_output("Чтение из файла закончено", timeout=30)
        harness.wait_until(lambda: data in self.device.read_available(), 10, message="the played bytes at the receiver")


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", default=os.path.join(harness.ROOT, "build", "native", "skyrelayd"))
    parser.add_argument("--emulator", default="", help="runs the daemon (built for another machine), e.g. qemu-aarch64-static")
    parser.add_argument("--upmon", default=CONFIG["upmon"])
    parser.add_argument("--work", default=os.path.join(harness.ROOT, "build", "native", "daemon-e2e"))
    args, rest = parser.parse_known_args()
    CONFIG.update({"daemon": os.path.abspath(args.daemon), "emulator": args.emulator, "upmon": os.path.abspath(args.upmon),
                   "work": os.path.abspath(args.work)})
    os.makedirs(CONFIG["work"], exist_ok=True)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
