"""The receiver over TCP under Wine: a stand-in decoder port (tools/decsim.py:
keep-alives on a quiet link, a cut-off for a client that falls behind) feeds
the program, the upstream monitor reads what it sends. A real receiver's
capture gives the same lines over TCP as through the pty; text lines and
their keep-alives; the decoder going away and coming back; the states of a
source that cannot be reached or named; the dialog moving the receiver from
the serial port to TCP and back; and a stalled upstream server never holding
the reader long enough for the decoder to drop it."""
import os
import time

import harness   # first: it puts tools/ on the path
import decsim
import rxsim
from harness import unwrap_window

CAPTURE = os.path.join(harness.ROOT, "..", "shared", "data", "beast-capture-2018-04-03.bin")


def settings(monitor_port, source_port, binary=1, extra=None, host="127.0.0.1"):
    values = {"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
              "BinarComOn.ini": "%d\n0\n0\n60\n" % binary, "tcpsource.ini": "%d\n%s\n" % (source_port, host)}
    values.update(extra or {})
    return values


def capture():
    with open(CAPTURE, "rb") as f:
        return f.read()


class TcpSourceTestCase(harness.ProgramTestCase):

    def decoder(self, binary=True, **kwargs):
        server = decsim.DecoderServer(binary=binary, **kwargs)
        self.addCleanup(server.close)
        return server

    def start(self, values, port=False):
        self.mon = self.monitor()
        self.port = self.com_port("COM7") if port else None
        self.prog = self.program(settings=values(self.mon.port)).start()
        self.driver.main_window(self.prog.pid)
        if port:
            self.port.wait_opened()
        return self.wait_handshakes(1)["conn"]

    def texts(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))

    def source_line(self):
        return self.texts()[19]

    def wait_source_line(self, text, timeout=20):
        return harness.wait_until(lambda: self.source_line() == text, timeout,
                                  message="source line %r (have %r)" % (text, self.source_line()))

    def wait_connections(self, server, count, timeout=20):
        harness.wait_until(lambda: server.accepted >= count and server.connected(), timeout,
                           message="%d connections to the decoder" % count)

    def fields(self, dialog):
        return [c["text"] for c in dialog["children"] if c["id"] in (1000, 1001)]


class SameLinesAsThePort(TcpSourceTestCase):

    def test_capture_through_the_port_then_over_tcp_and_back(self):
        server = self.decoder(binary=True)
        # Threshold 0: the keep-alive's level 0 would pass it, so only the
        # keep-alive rule keeps it from the server.
        conn = self.start(lambda mon: settings(mon, 0, extra={"porog.ini": "0\n"}), port=True)
        self.assertEqual(self.source_line(), "", "no source line while the receiver is on the port")
        data = capture()
        self.port.write(data)
        through_port = self.wait_lines(conn, 13954, timeout=30)
        self.assertEqual(len(through_port), 13954)

        dialog = self.dialog(106, "Настройки TCP источника")
        self.assertEqual(self.fields(dialog), ["0", "127.0.0.1"])
        self.confirm(dialog, str(server.port), "127.0.0.1")
        self.wait_connections(server, 1)
        self.wait_source_line("Источник: % 5d  Соединение 127.0.0.1" % server.port)
        self.assertEqual(self.prog.settings_file("tcpsource.ini"), b"%d\r\n127.0.0.1\r\n" % server.port)
        time.sleep(2.5)   # quiet: the decoder sends its keep-alives
        self.assertGreater(server.keepalives, 0)
        server.feed(data)
        over_tcp = self.wait_lines(conn, 2 * 13954, timeout=30)[13954:]
        self.assertEqual(over_tcp, through_port, "the same bytes give the same lines, in order")
        time.sleep(2.5)
        self.assertEqual(len(self.mon.lines(conn)), 2 * 13954, "keep-alives are not sent upstream")
        self.assertNotEqual(self.texts()[17], "@0000000000000000;\r\n", "nor shown")

        # The receiver's commands go to the source in use, not to the port.
        self.port.read_available()
        received_before = self.port.received
        self.driver.call("char", "2", pid=self.prog.pid)
        harness.wait_until(lambda: b"#43-13\n" in server.received, 10, message="the command over TCP")
        self.assertEqual(self.port.read_available(), received_before, "nothing written to the port no longer in use")
        self.port.write(rxsim.Record("2", 0x100, 200, bytes.fromhex("5D4840D6202CC3")).wire())
        time.sleep(1)
        self.assertEqual(len(self.mon.lines(conn)), 2 * 13954, "nor is the port read")

        # And back to the port: the TCP connection ends, the port is read again.
        self.confirm(self.dialog(106, "Настройки TCP источника"), "0", "127.0.0.1")
        harness.wait_until(lambda: server.connected() == 0, 10, message="the TCP source closed")
        harness.wait_until(lambda: self.source_line() == "", 10, message="the source line emptied")
        record = rxsim.Record("2", 0x200, 200, bytes.fromhex("5D4840D6202CC3"))
        harness.wait_until(lambda: self.port.write(record.wire()) or record.line() in self.mon.lines(conn), 20,
                           interval=0.5, message="a line from the port again")
        self.assertEqual(self.close_program(self.prog), 0)


class TextSource(TcpSourceTestCase):

    def test_text_lines_keepalives_and_the_start_commands(self):
        server = self.decoder(binary=False)
        conn = self.start(lambda mon: settings(mon, server.port, binary=0))
        self.wait_connections(server, 1)
        # A text-mode receiver behind the connection is put into its mode.
        harness.wait_until(lambda: server.received == b"#00\n#43-12\n", 10,
                           message="the start commands (have %r)" % server.received)
        data, expected = rxsim.text_stream(300, seed=13)
        middle = data.index(b"\n", len(data) // 2) + 1   # a decoder keeps alive between lines
        server.feed(data[:middle])
        time.sleep(2.5)   # keep-alive lines in the middle of the stream
        server.feed(data[middle:])
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)
        time.sleep(1.5)
        self.assertEqual(len(self.mon.lines(conn)), len(expected))
        self.assertEqual(self.close_program(self.prog), 0)
        harness.wait_until(lambda: server.received.endswith(b"#43-00\n"), 5,
                           message="the shutdown command over TCP (have %r)" % server.received)


class Reconnection(TcpSourceTestCase):

    def test_decoder_restart_is_followed_and_no_line_joins_two_connections(self):
        server = self.decoder(binary=False)
        conn = self.start(lambda mon: settings(mon, server.port, binary=0))
        self.wait_connections(server, 1)
        first, expected_first = rxsim.text_stream(50, seed=21, junk=False)
        server.feed(first + b"*8D4840")   # a line cut by the decoder's end
        self.wait_lines(conn, len(expected_first))
        harness.wait_until(server.drained, 10, message="the cut line sent")
        time.sleep(0.5)
        server.close_clients()
        server.stop_listening()
        self.wait_source_line("Источник: % 5d  Связь разорвана" % server.port, timeout=10)
        time.sleep(1.5)
        self.wait_source_line("Источник: % 5d  Ошибка connect" % server.port, timeout=10)
        server.listen()
        back = time.monotonic()
        self.wait_connections(server, 2, timeout=10)
        self.assertLess(time.monotonic() - back, 3.0, "reconnected within about two seconds")
        self.wait_source_line("Источник: % 5d  Соединение 127.0.0.1" % server.port)
        second, expected_second = rxsim.text_stream(50, seed=22, junk=False)
        server.feed(b"D6202CC371C32CE0576098;\r\n" + second)   # the rest of the cut line begins the new stream
        lines = self.wait_lines(conn, len(expected_first) + len(expected_second))
        self.assertEqual(lines, expected_first + expected_second)
        self.assertEqual(self.close_program(self.prog), 0)


class Unreachable(TcpSourceTestCase):

    def test_refused_port_and_unknown_name_show_their_states(self):
        server = self.decoder()
        unused = server.port
        server.close()
        self.start(lambda mon: settings(mon, unused))
        self.wait_source_line("Источник: % 5d  Ошибка connect" % unused)
        self.assertEqual(self.close_program(self.prog), 0)
        self.case_dir += "_name"
        self.prog = self.program(settings=settings(self.mon.port, unused, host="no-such-decoder.invalid")).start()
        self.driver.main_window(self.prog.pid)
        self.wait_source_line("Источник: % 5d  Ошибка no-such-decoder.invalid" % unused, timeout=60)
        self.assertEqual(self.close_program(self.prog), 0)


class StalledUpstream(TcpSourceTestCase):

    RATE = 300000   # bytes a second: a 3,000,000-baud receiver

    def test_reader_keeps_up_while_the_server_stalls(self):
        server = self.decoder(binary=True)
        conn = self.start(lambda mon: settings(mon, server.port))
        self.wait_connections(server, 1)
        data = capture()
        self.mon.command("stall 6")
        started = time.monotonic()
        server.feed_paced(data * 12, self.RATE)   # about 9 s at 300,000 bytes a second
        elapsed = time.monotonic() - started
        harness.wait_until(server.drained, 20, message="the decoder's backlog sent")
        print("stalled upstream: %d bytes in %.1f s, the decoder's largest backlog %d bytes, %d cut off"
              % (len(data) * 12, elapsed, server.max_backlog, server.cut_off))
        self.assertEqual(server.cut_off, 0, "the decoder never dropped the program")
        self.assertEqual(server.accepted, 1)
        self.mon.wait_event(lambda e: e["event"] == "resumed", timeout=30)
        # Whatever the link lost while the server stalled, it carries lines again.
        record = rxsim.Record("2", 0x7FFFFF, 200, bytes.fromhex("5D4840D6202CC3"))
        harness.wait_until(lambda: server.feed(record.wire()) or record.line() in self.mon.lines(), 30,
                           interval=0.5, message="lines after the stall")
        self.assertEqual(self.close_program(self.prog, timeout=60), 0)


if __name__ == "__main__":
    harness.main()
