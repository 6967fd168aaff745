"""Recording and playback under Wine, driving the common file dialogs: one
record line per byte read from the pty, the overwrite question, paced
playback out of the pty and upstream, the stop request, the exclusion of
the two, and a shutdown during a playback; and records exchanged with the
Linux daemon, each program playing back what the other recorded."""
import os
import signal
import socket
import subprocess
import time

import harness
import rxsim
from harness import unwrap_window

SETTINGS = {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n", "initmkp2.ini": "1\n127.0.0.1\n"}
RECORDING_TITLE = "[]  : Протоколирование обмена"
PLAYBACK_TITLE = "[]  : Чтение из файла"


class RecordTestCase(harness.ProgramTestCase):

    def start(self, settings=None):
        self.port = self.com_port("COM7")
        self.prog = self.program(settings=settings or SETTINGS).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()

    def title(self):
        return unwrap_window(self.driver.main_window(self.prog.pid))["title"]

    def wait_title(self, title):
        harness.wait_until(lambda: self.title() == title, 10, message="title %r" % title)

    def mode_items(self):
        menu = self.driver.call("menu-state", pid=self.prog.pid)["menu"]
        return [(i["id"], i["text"], i["checked"]) for i in menu[1]["popup"]]

    def record_to(self, path):
        self.driver.call("command", 201, pid=self.prog.pid)
        harness.choose_file(self.driver, self.prog.pid, path)

    def play(self, path):
        self.driver.call("command", 202, pid=self.prog.pid)
        harness.choose_file(self.driver, self.prog.pid, path)

    def write_record(self, name, lines):
        path = os.path.join(self.prog.dir, name)
        with open(path, "wb") as f:
            f.write(b"".join(lines))
        return path


def record_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data == b"" or data.endswith(b"\r\n"), data[-10:]
    return [line.split(b" ") for line in data.split(b"\r\n")[:-1]]


class Recording(RecordTestCase):

    def test_one_line_per_byte_in_order_with_rising_ticks(self):
        self.start()
        path = os.path.join(self.case_dir, "capture.txt")
        self.record_to(path)
        self.wait_title(RECORDING_TITLE)
        self.assertEqual(self.mode_items()[0], (201, "&Прекратить запись", True))
        fed = bytes(range(256)) + b"\x1a\x1a\x0a\x0d"
        self.port.write(fed[:100])
        self.port.wait_drained()
        time.sleep(0.5)   # let the tick move on between the two parts
        self.port.write(fed[100:])
        self.port.wait_drained()
        self.driver.call("command", 201, pid=self.prog.pid)
        self.wait_title("[]  : [] ")
        self.assertEqual(self.mode_items()[0], (201, "&Записать в файл", False))
        lines = record_lines(path)
        self.assertEqual(bytes(int(b, 16) for b, _ in lines), fed)
        self.assertTrue(all(len(b) == 2 and b == b.upper() for b, _ in lines))
        ticks = [int(t, 16) for _, t in lines]
        self.assertEqual(ticks, sorted(ticks))
        self.assertGreater(ticks[-1], ticks[0])
        self.assertEqual(self.close_program(self.prog), 0)

    def test_silent_recording_and_the_overwrite_question(self):
        self.start()
        path = os.path.join(self.case_dir, "silent.txt")
        self.record_to(path)
        self.wait_title(RECORDING_TITLE)
        self.driver.call("command", 201, pid=self.prog.pid)
        self.wait_title("[]  : [] ")
        self.assertEqual(harness.read_text(path, mode="rb"), b"")
        with open(path, "wb") as f:
            f.write(b"keep me\r\n")
        self.record_to(path)
        box = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Вимание",
                                             pid=self.prog.pid))
        self.assertIn("Такой файл уже существует.\nПереписать?", harness.window_texts(box))
        self.driver.call("click", "No", "--in", box["hwnd"], pid=self.prog.pid)
        self.port.write(b"\x01\x02")
        self.port.wait_drained()
        self.assertEqual(self.title(), "[]  : [] ")
        self.assertEqual(harness.read_text(path, mode="rb"), b"keep me\r\n")
        self.assertEqual(self.close_program(self.prog), 0)


class Playback(RecordTestCase):

    def test_plays_out_of_the_port_and_upstream_at_the_recorded_pace(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port_number = server.getsockname()[1]
        settings = dict(SETTINGS, **{"initmkp2.ini": "%d\n127.0.0.1\n" % port_number})
        self.start(settings)
        server.settimeout(20)
        client, _ = server.accept()
        client.settimeout(10)
        handshake = b""
        while handshake.count(b"\r\n") < 4:
            handshake += client.recv(4096)
        path = self.write_record("play.txt", [b"41 3\r\n", b"42 3\r\n", b"43 D\r\n"])
        self.play(path)
        started = self.port.wait_received(b"AB")
        ended = self.port.wait_received(b"ABC", timeout=10)
        self.assertGreaterEqual(ended - started, 0.8, "the third byte waits ten ticks")
        upstream = b""
        deadline = time.monotonic() + 10
        while len(upstream) < 3 and time.monotonic() < deadline:
            upstream += client.recv(16)
        self.assertEqual(upstream, b"ABC")
        harness.wait_until(lambda: self.mode_items()[1] == (202, "&Считать из файла", False), 10,
                           message="the menu item restored")
        self.assertEqual(self.title(), "[]  : [] ")
        self.assertEqual(self.close_program(self.prog), 0)
        client.close()
        server.close()

    def test_stop_request_exclusion_and_closing_during_playback(self):
        self.start()
        path = self.write_record("long.txt", [b"41 1\r\n", b"42 7FFF\r\n", b"43 FFFF\r\n"])
        self.play(path)
        self.port.wait_received(b"A")
        self.wait_title(PLAYBACK_TITLE)
        self.assertEqual(self.mode_items()[1], (202, "&Прекратить чтение", True))
        self.driver.call("command", 201, pid=self.prog.pid)   # record during playback: only a message
        box = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Внимание",
                                             pid=self.prog.pid))
        self.assertIn("Вначале необходимо прекратить чтение из файла", harness.window_texts(box))
        self.driver.call("click", "OK", "--in", box["hwnd"], pid=self.prog.pid)
        self.driver.call("command", 202, pid=self.prog.pid)   # the stop request
        self.port.wait_received(b"AB")
        harness.wait_until(lambda: self.mode_items()[1] == (202, "&Считать из файла", False), 10,
                           message="the menu item restored")
        self.port.read_available()
        self.assertEqual(self.port.received, b"AB", "at most one more byte after the stop")
        # A second playback, then the program is closed while it waits.
        self.play(path)
        self.port.wait_received(b"ABA")
        self.assertEqual(self.close_program(self.prog, timeout=30), 0)
        self.port.read_available()
        self.assertEqual(self.port.received, b"ABAB")




class WithTheDaemon(RecordTestCase):
    """The Linux daemon (native, its device a pty of its own) and the Windows
    program exchange record files, byte for byte: each plays back what the
    other recorded."""

    def bottom_line(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[17]

    def run_daemon(self, args, feed=b"", shown=None, expect_written=0, timeout=20):
        """Runs skyrelayd with `args` on a pty of its own, feeds it `feed`,
        waits until it shows the line `shown` (so the read that brought it
        has been handled whole) and for `expect_written` bytes from it, and
        stops it with SIGTERM; what it wrote to its device."""
        config = os.path.join(self.daemon_dir, "etc")
        os.makedirs(config, exist_ok=True)
        device = harness.Receiver(os.path.join(self.daemon_dir, "ttyRX"))
        for name, content in (("init.ini", "%s\n115200\n" % device.link), ("initmkp2.ini", "1\n127.0.0.1\n"),
                              ("BinarComOn.ini", "1\n0\n0\n60\n")):
            with open(os.path.join(config, name), "w") as f:
                f.write(content)
        with open(os.path.join(self.daemon_dir, "out.txt"), "wb") as out:
            daemon = subprocess.Popen([harness.CONFIG["daemon"], "--config", config, "--lines"] + args, stdout=out,
                                      stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            device.wait_opened(115200, timeout)
            device.write(feed)
            if expect_written:
                harness.wait_until(lambda: len(device.read_available()) >= expect_written, timeout,
                                   message="%d bytes from the daemon" % expect_written)
            if shown:
                harness.wait_until(lambda: shown in harness.read_text(os.path.join(self.daemon_dir, "out.txt")),
                                   timeout, message="the daemon to show %r" % shown)
            daemon.send_signal(signal.SIGTERM)
            self.assertEqual(daemon.wait(10), 0)
        finally:
            if daemon.poll() is None:
                daemon.kill()
            device.close()
        return device.received

    def test_a_record_of_either_program_plays_in_the_other(self):
        last = rxsim.make_records(1, seed=4)[0]   # ends the bytes with a line the daemon shows
        data = bytes(range(256)) + last.wire()
        # Beside the program's folder, which its start makes anew.
        self.daemon_dir = self.case_dir + "-daemon"
        os.makedirs(self.daemon_dir, exist_ok=True)
        daemon_record = os.path.join(self.daemon_dir, "from-daemon.txt")
        self.run_daemon(["--record", daemon_record], feed=data, shown=last.line().decode().strip())
        self.assertEqual(bytes(int(line[0], 16) for line in record_lines(daemon_record)), data)

        self.start()
        self.play(daemon_record)
        self.port.wait_received(data, timeout=20)
        windows_record = os.path.join(self.prog.dir, "from-windows.txt")
        self.record_to(windows_record)
        self.wait_title(RECORDING_TITLE)
        self.port.write(data)
        harness.wait_until(lambda: self.bottom_line() == last.line().decode(), 10,
                           message="the last record's line: its read handled whole")
        self.driver.call("command", 201, pid=self.prog.pid)   # the second command stops it
        self.wait_title("[]  : [] ")
        self.assertEqual(self.close_program(self.prog), 0)

        self.assertEqual(self.run_daemon(["--play", windows_record], expect_written=len(data)), data)

if __name__ == "__main__":
    harness.main()
