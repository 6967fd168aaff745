"""What goes away comes back by itself, under Wine: the COM port's device
unplugged (both ends of its pty closed) is shown in the window and the tray
and opened again when a new pty appears at the same name, with a text-mode
receiver greeted again and no line joined across the loss; a program started
before its device connects upstream at once and opens the port when it
appears; a silent receiver is never taken for a lost one; shutdown while the
port is lost ends with 0; and the upstream server closing or resetting the
connection, over and over, silent or busy, is followed by a new connection
within about two seconds."""
import re
import subprocess
import threading
import time

import harness   # first: it puts tools/ on the path
import rxsim
from harness import unwrap_window

LOST = "Источник: COM7  Порт потерян"


def settings(monitor_port, binary=1):
    return {"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
            "BinarComOn.ini": "%d\n0\n0\n60\n" % binary}


class RecoveryTestCase(harness.ProgramTestCase):

    def start(self, binary=1, port=True):
        self.mon = self.monitor()
        self.port = self.com_port("COM7") if port else None
        self.prog = self.program(settings=settings(self.mon.port, binary)).start()
        self.driver.main_window(self.prog.pid)
        if port:
            self.port.wait_opened()
            self.clear_tray(self.prog)

    def source_line(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[19]

    def wait_source_line(self, text, timeout=10):
        harness.wait_until(lambda: self.source_line() == text, timeout,
                           message="source line %r (have %r)" % (text, self.source_line()))
        return time.monotonic()

    def unplug(self):
        self.port.close()
        self.ports.remove(self.port)
        return time.monotonic()

    def plug_in(self):
        self.port = self.com_port("COM7")
        return time.monotonic()


class PortLoss(RecoveryTestCase):

    def test_unplugged_device_is_shown_reopened_greeted_and_no_line_joins_the_loss(self):
        self.start(binary=0)
        self.port.wait_received(b"#00\n#43-12\n")
        conn = self.wait_handshakes(1)["conn"]
        self.wait_tray("green")
        first, expected_first = rxsim.text_stream(40, seed=31, junk=False)
        self.port.write(first + b"*8D4840")   # the device goes in the middle of a line
        self.wait_lines(conn, len(expected_first))
        self.port.wait_drained()
        gone = self.unplug()
        self.wait_source_line(LOST)
        self.wait_tray("red")
        self.assertLess(time.monotonic() - gone, 4.0, "the loss shows within about three seconds")

        back = self.plug_in()
        greeted = self.port.wait_received(b"#00\n", timeout=10)   # written right after the open
        self.assertLess(greeted - back, 3.5, "the port opens again within about three seconds")
        started = self.port.wait_received(b"#00\n#43-12\n")
        self.assertGreaterEqual(started - greeted, 0.8, "the second command follows about a second later")
        self.wait_source_line("")
        self.wait_tray("green")
        second, expected_second = rxsim.text_stream(40, seed=32, junk=False)
        self.port.write(b"D6202CC371C32CE0576098;\r\n" + second)   # the rest of the cut line begins the new stream
        lines = self.wait_lines(conn, len(expected_first) + len(expected_second))
        self.assertEqual(lines, expected_first + expected_second)
        self.assertEqual(len(self.mon.handshakes()), 1, "the upstream link never noticed")
        self.assertEqual(self.close_program(self.prog), 0)
        stats = self.prog.stats()
        self.assertEqual((stats["source_losses_serial"], stats["source_opens"]), (1, 2))
        source = [line for line in self.prog.log_lines() if line.startswith("Источник: ")]
        self.assertEqual(source, ["Источник: COM7  Порт открыт", LOST, "Источник: COM7  Порт открыт"])

    def test_started_without_its_device_connects_at_once_and_opens_the_port_when_it_appears(self):
        self.start(port=False)
        box = unwrap_window(self.driver.message_box(self.prog.pid))
        self.assertEqual(box["title"], "COM7")
        self.assertIn("Не удалось открыть СОМ ПОРТ", harness.window_texts(box))
        conn = self.wait_handshakes(1)["conn"]   # with the box still waiting for its OK
        self.assertIn(box["hwnd"], [w["hwnd"] for w in self.driver.windows(self.prog.pid)])
        self.assertEqual(self.source_line(), LOST)
        self.clear_tray(self.prog)
        self.wait_tray("red")

        back = self.plug_in()
        self.port.wait_opened(timeout=10)
        self.assertLess(time.monotonic() - back, 3.5, "the port opens within about three seconds")
        self.driver.call("wait-gone", box["hwnd"], pid=self.prog.pid)   # the box closed itself
        self.wait_source_line("")
        self.wait_tray("green")
        data, expected = rxsim.binary_stream(rxsim.make_records(200, seed=33))
        self.port.write(data)
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)
        self.assertEqual(self.close_program(self.prog), 0)

    def test_silent_receiver_is_not_lost_and_shutdown_while_lost_ends_with_zero(self):
        self.start()
        self.wait_handshakes(1)
        self.wait_tray("green")
        quiet_until = time.monotonic() + 30
        while time.monotonic() < quiet_until:   # half a minute without a byte
            self.assertEqual(self.source_line(), "")
            time.sleep(1)
        self.assertEqual(harness.tray_icon_colour(self.driver, self.display), "green")
        self.unplug()
        self.wait_source_line(LOST)
        asked = time.monotonic()
        self.assertEqual(self.close_program(self.prog), 0)
        self.assertLess(time.monotonic() - asked, 8.0, "shutdown takes its usual time")


class UpstreamGoesAway(RecoveryTestCase):

    ROUNDS = 30

    def status(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[18]

    def break_and_return(self, how):
        """The server ends the connection `how`; the time until the program's
        next handshake."""
        count = len(self.mon.handshakes())
        ended = time.monotonic()
        self.mon.command(how)
        self.wait_handshakes(count + 1, timeout=10)
        return time.monotonic() - ended

    def test_closes_and_resets_on_a_silent_link_are_followed_by_a_new_connection(self):
        self.start()
        self.wait_handshakes(1)
        # The break shows in the status line: with the server gone for good
        # the program stays on it until the connector's next attempt fails.
        for how in ("close", "reset"):
            with self.subTest(how=how):
                returns = [self.break_and_return(how) for _ in range(self.ROUNDS)]
                self.assertLess(max(returns), 2.5, "every return within about two seconds: %s" % returns)
        self.assertEqual(len(self.mon.handshakes()), 1 + 2 * self.ROUNDS)
        # A server that vanishes without a word is left to the system's
        # keep-alive probes, which start after ten idle seconds.
        sockets = subprocess.run(["ss", "-tno", "state", "established", "( dport = :%d )" % self.mon.port],
                                 check=True, capture_output=True, text=True, timeout=30).stdout
        self.assertRegex(sockets, re.compile(r"timer:\(keepalive,"), "keep-alive on the idle link")
        self.mon.command("reset")
        harness.wait_until(lambda: "Связь разорвана" in self.status() or "Соединение" in self.status(), 5,
                           message="the status after a reset (have %r)" % self.status())
        self.assertEqual(self.close_program(self.prog), 0)

    def test_closes_and_resets_while_lines_flow_keep_every_line_after_a_return_exact(self):
        self.start()
        self.wait_handshakes(1)
        records = rxsim.make_records(6000, seed=34, rate=400)
        fed = rxsim.expected_lines(records)
        stop = threading.Event()

        def feed():
            for start in range(0, len(records), 20):   # about 400 records a second
                if stop.is_set():
                    return
                self.port.write(b"".join(r.wire() for r in records[start:start + 20]))
                time.sleep(0.05)
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        self.addCleanup(stop.set)
        returns = []
        for i in range(10):
            time.sleep(0.4)
            returns.append(self.break_and_return("reset" if i % 2 else "close"))
        feeder.join(60)   # the feed outlasts the rounds: the last connection carries its end
        self.assertLess(max(returns), 2.5, "every return within about two seconds: %s" % returns)
        # Each connection carries an unbroken run of the lines fed (a break
        # may lose the lines in flight at its end), and the last one carries
        # every line from its first to the end of the feed.
        position = {line: index for index, line in enumerate(fed)}
        connections = [e["conn"] for e in self.mon.handshakes()]
        harness.wait_until(lambda: self.mon.lines(connections[-1])[-1:] == fed[-1:], 20,
                           message="the last line fed on the last connection")
        for conn in connections:
            lines = self.mon.lines(conn)
            self.assertTrue(all(line in position for line in lines), "connection %d: a torn line" % conn)
            indexes = [position[line] for line in lines]
            if indexes:
                self.assertEqual(indexes, list(range(indexes[0], indexes[0] + len(indexes))),
                                 "connection %d: lines lost, repeated or out of order" % conn)
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
