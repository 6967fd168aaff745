"""The upstream link under Wine against the upstream monitor on loopback:
the handshake in its four forms, lines exactly as decoded, the raw stream
on the server's command, compressed frames, the server closing, the link
dropped by command 114, the status texts of failed attempts, and a server
that stops reading."""
import time

import harness
import rxsim
from harness import unwrap_window


def status_settings(monitor_port, binary=0, compress=0, extra=None):
    settings = {"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
                "BinarComOn.ini": "%d\n%d\n0\n60\n" % (binary, compress), "point.ini": "50\n37.5\n"}
    settings.update(extra or {})
    return settings


class UpstreamTestCase(harness.ProgramTestCase):

    def start(self, binary=0, compress=0, extra=None, settings=None):
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        self.prog = self.program(settings=settings or status_settings(self.mon.port, binary, compress, extra)).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()

    def status(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[18]

    def wait_status(self, text, timeout=20):
        return harness.wait_until(lambda: self.status().endswith(text) and self.status(), timeout,
                                  message="status %r (have %r)" % (text, self.status()))


class Handshake(UpstreamTestCase):

    def test_four_forms_announced_and_command_114_reannounces(self):
        self.start()
        first = self.wait_handshakes(1)
        self.assertEqual([l.encode("latin-1") for l in first["lines"]],
                         [b"#Station-Alpha\r\n", b"#50.000000\r\n", b"#37.500000\r\n", b"#TEXT\r\n"])
        self.wait_status("Соединение 127.0.0.1")
        self.assertEqual(self.status(), "Клиент: % 5d  Соединение 127.0.0.1" % self.mon.port)
        forms = [b"#TEXT\r\n"]
        for commands in ((114,), (113, 114), (114,)):
            for command in commands:
                self.driver.call("command", command, pid=self.prog.pid)
            forms.append(self.wait_handshakes(len(forms) + 1)["lines"][3].encode("latin-1"))
        self.assertEqual(forms, [b"#TEXT\r\n", b"#TEXT:COMPRESS\r\n", b"#BINARY\r\n", b"#BINARY:COMPRESS\r\n"])
        self.assertEqual(self.close_program(self.prog), 0)


class Lines(UpstreamTestCase):

    def test_binary_records_arrive_as_decoded_above_the_threshold(self):
        self.start(binary=1)
        conn = self.wait_handshakes(1)["conn"]
        records = rxsim.make_records(300, seed=11)
        data, expected = rxsim.binary_stream(records)
        self.assertLess(len(expected), len(records), "some records are below the threshold")
        self.port.write(data)
        self.assertEqual(self.wait_lines(conn, len(expected))[:len(expected) + 1], expected)
        # Raw bytes on the server's command, lines again after the other. The
        # program takes the command up asynchronously: probe until it shows.
        self.mon.command("original")
        harness.wait_until(lambda: self.port.write(b"\x00") or self.mon.raw(conn), 20, interval=0.2,
                           message="raw bytes after the command")
        self.port.wait_drained()
        offset = len(self.mon.raw(conn))
        self.port.write(data[:500])
        harness.wait_until(lambda: len(self.mon.raw(conn)) >= offset + 500, 20, message="the raw bytes")
        self.assertEqual(self.mon.raw(conn)[offset:].lstrip(b"\x00"), data[:500])
        self.mon.command("text")
        probe = rxsim.Record("2", 0x7FFFFF, 200, bytes.fromhex("5D4840D6202CC3"))
        harness.wait_until(lambda: self.port.write(probe.wire()) or probe.line() in self.mon.lines(conn), 20,
                           interval=0.2, message="lines again after the command")
        self.port.wait_drained()
        seen = len(self.mon.lines(conn))
        more = rxsim.make_records(20, seed=12, ts_start=records[-1].timestamp + 1000)
        more_data, more_expected = rxsim.binary_stream(more)
        self.port.write(more_data)
        def new_lines():
            return [line for line in self.mon.lines(conn)[seen:] if line != probe.line()]
        harness.wait_until(lambda: len(new_lines()) >= len(more_expected), 20, message="the lines after the switch")
        self.assertEqual(new_lines(), more_expected)
        self.assertEqual(self.close_program(self.prog), 0)

    def test_text_lines_arrive_whole(self):
        self.start(binary=0)
        conn = self.wait_handshakes(1)["conn"]
        data, expected = rxsim.text_stream(200, seed=5)
        self.port.write(data + b"*" + b"A" * 600 + b";\r\n")
        expected.append(b"*" + b"A" * 600 + b";\r\n")   # a long line is passed on whole
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)
        self.assertFalse([e for e in self.mon.events() if e["event"] == "line" and e["form"] == "malformed"])
        self.assertEqual(self.close_program(self.prog), 0)


class Compression(UpstreamTestCase):

    def test_frames_inflate_to_exactly_the_lines_one_per_period(self):
        self.start(binary=1, compress=1, extra={"time.ini": "10\n"})
        conn = self.wait_handshakes(1)["conn"]
        self.assertEqual(self.mon.handshakes()[0]["lines"][3], "#BINARY:COMPRESS\r\n")
        expected = []
        timestamp = 0x100000
        for second in range(4):
            records = rxsim.make_records(100, seed=20 + second, ts_start=timestamp)
            timestamp = records[-1].timestamp + 1000
            data, lines = rxsim.binary_stream(records)
            expected += lines
            self.port.write(data)
            self.port.wait_drained()
            time.sleep(1.0)   # the stream of a second; the batch period is 1.1 s
        # A batch goes out with the first data after its period: keep a
        # trickle of records coming until everything fed has arrived.
        trickle = iter(rxsim.make_records(200, seed=99, ts_start=timestamp))

        def all_arrived():
            self.port.write(next(trickle).wire())
            return len(self.mon.lines(conn)) >= len(expected) and self.mon.lines(conn)
        received = harness.wait_until(all_arrived, 30, interval=0.3, message="the lines of the frames")
        self.assertEqual(received[:len(expected)], expected)
        frames = [e for e in self.mon.events() if e["event"] == "frame" and e["conn"] == conn]
        self.assertGreaterEqual(len(frames), 2)
        self.assertLessEqual(len(frames), 5, "about one frame per 1.1 s period")
        errors = [e for e in self.mon.events() if e["event"] in ("frame-error", "inflate-error")]
        self.assertFalse(errors)
        self.assertEqual(self.close_program(self.prog), 0)


class Breaks(UpstreamTestCase):

    def test_server_close_reconnects_with_a_new_handshake(self):
        self.start(binary=1)
        self.wait_handshakes(1)
        self.mon.command("close")
        self.wait_status("Связь разорвана", timeout=10)
        self.wait_handshakes(2, timeout=5)
        self.wait_status("Соединение 127.0.0.1")
        self.assertEqual(self.close_program(self.prog), 0)

    def test_absent_server_and_unresolvable_host(self):
        self.mon = self.monitor()
        unused = self.mon.port
        self.mon.close()   # nobody listens there now
        self.port = self.com_port("COM7")
        self.prog = self.program(settings=status_settings(unused)).start()
        self.wait_status("Ошибка connect")
        harness.wait_until(lambda: "Идет установление связи" in self.status() or "Ошибка connect" in self.status(),
                           5, message="attempts go on")
        self.assertEqual(self.close_program(self.prog), 0)
        self.case_dir += "_host"
        self.prog = self.program(settings=status_settings(unused, extra={"initmkp2.ini": "%d\nno-such-host.invalid\n"
                                                                         % unused})).start()
        self.wait_status("Ошибка no-such-host.invalid", timeout=60)
        self.assertEqual(self.close_program(self.prog), 0)

    def test_server_that_stops_reading_never_gets_a_torn_line(self):
        self.start(binary=0)
        self.wait_handshakes(1)
        self.mon.command("stall 10")
        line = b"*" + b"B" * 1000 + b";\r\n"
        for _ in range(3000):   # about 3 MB: far more than the socket buffers hold
            self.port.write(line)
        self.mon.wait_event(lambda e: e["event"] == "resumed", timeout=30)
        self.port.wait_drained(timeout=60)
        events = self.mon.events()
        self.assertFalse([e for e in events if e["event"] == "line" and e["form"] == "malformed"],
                         "every line that arrived is whole")
        self.assertFalse([e for e in events if e["event"] == "error" and "handshake" in e.get("what", "")])
        for conn in {e["conn"] for e in events if e["event"] == "connect"}:
            first = [e for e in events if e.get("conn") == conn and e["event"] in ("handshake", "line")][:1]
            if first:
                self.assertEqual(first[0]["event"], "handshake", "every connection begins with the handshake")
        self.assertEqual(self.close_program(self.prog, timeout=60), 0)


class DialogEffects(UpstreamTestCase):

    def test_threshold_name_and_server_dialogs_take_effect(self):
        self.start(binary=1)
        conn = self.wait_handshakes(1)["conn"]
        self.confirm(self.dialog(116, "Нижний порог"), "250")
        weak = rxsim.Record("2", 0x500000, 200, bytes.fromhex("5D4840D6202CC3"))
        strong = rxsim.Record("2", 0x500001, 251, bytes.fromhex("5D4840D6202CC3"))
        self.port.write(weak.wire() + strong.wire())
        self.assertEqual(self.wait_lines(conn, 1), [strong.line()], "the new threshold holds back level 200")
        self.confirm(self.dialog(111, "Настройки имени"), "Rx-Second")
        second = self.monitor()
        self.confirm(self.dialog(109, "Настройки TCP"), str(second.port), "127.0.0.1")
        self.wait_status("Соединение 127.0.0.1")
        handshake = harness.wait_until(lambda: second.handshakes(), 20, message="a handshake at the second server")
        self.assertEqual(handshake[0]["lines"][0], "#Rx-Second\r\n")
        self.mon.wait_event(lambda e: e["event"] == "close" and e["conn"] == conn, message="the old link closed")
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
