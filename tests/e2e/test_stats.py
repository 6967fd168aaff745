"""What the Windows program tells of what it did, under Wine: its stats
file after the real capture counts exactly what was fed and what the
server received, its log rolls over at its size keeping the old file, and a
server's close leaves its line with the reason and its count. (Wine gives a
reset the close event of an orderly close, so only the daemon's tests can
tell a reset apart.)"""
import os

import harness
from test_tcp_source import capture

CAPTURE_RECORDS = 13954
LOG_LIMIT = 1024 * 1024


def settings(monitor_port):
    return {"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
            "BinarComOn.ini": "1\n0\n0\n60\n", "porog.ini": "50\n"}


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


class StatsAndLog(harness.ProgramTestCase):

    def test_capture_counts_the_log_rolls_over_and_a_close_is_logged(self):
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        old_log = b"2026-12-01T00:00:00Z an old line\r\n" * (LOG_LIMIT // 34 + 1)   # at the limit already
        values = settings(self.mon.port)
        values["skyrelay.log"] = old_log
        self.prog = self.program(settings=values).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()
        first = self.wait_handshakes(1)["conn"]

        # The full log was put aside as the program started; the new one
        # begins with the start.
        log = os.path.join(self.prog.dir, "skyrelay.log")
        with open(log + ".1", "rb") as f:
            self.assertEqual(f.read(), old_log)
        self.assertIn(" Запуск skyrelay ", read_text(log).splitlines()[0])

        self.port.write(capture())
        harness.wait_until(lambda: self.prog.stats().get("records_received") == CAPTURE_RECORDS, 40,
                           message="the stats file to count the capture's records")
        self.mon.command("close")
        self.wait_handshakes(2)
        harness.wait_until(lambda: "Связь с сервером разорвана: сервер закрыл соединение" in read_text(log), 20,
                           message="the close in the log")
        self.assertEqual(self.close_program(self.prog), 0)

        stats = self.prog.stats()   # written once more as it stopped
        closes = harness.wait_until(lambda: len(self.closes()) == 2 and self.closes(), 20,
                                    message="both connections' ends")
        sent = len(self.mon.lines(first))
        self.assertEqual(stats["records_received"], CAPTURE_RECORDS)
        self.assertEqual(stats["lines_sent"], sent)
        self.assertEqual(stats["lines_below_threshold"], CAPTURE_RECORDS - sent)
        self.assertGreater(stats["lines_below_threshold"], 0)
        self.assertEqual(stats["bytes_received"], len(capture()))
        self.assertEqual(stats["bytes_upstream"], sum(c["counts"]["wire_bytes"] for c in closes))
        self.assertEqual((stats["upstream_connects"], stats["upstream_breaks"],
                          stats["upstream_breaks_server_closed"]), (2, 1, 1))
        with open(os.path.join(self.prog.dir, "skyrelay.prom")) as f:
            self.assertIn("skyrelay_lines_sent_total %d\n" % sent, f.read())
        self.assertTrue(read_text(log).splitlines()[-1].endswith(" Остановка"))

    def closes(self):
        return [e for e in self.mon.events() if e["event"] == "close"]


if __name__ == "__main__":
    harness.main()
