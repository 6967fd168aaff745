"""The program in a folder named outside the system's code page, under Wine
(the harness runs it in the C.UTF-8 locale: Wine's ANSI code page is then
not 1251, so Cyrillic names have no narrow form): it loads its zlib1.dll,
opens its port, connects, saves its settings in its folder, records into a
Cyrillic-named file in a Cyrillic-named folder under its own name, and
plays that file back."""
import os
import time

import harness   # first: it puts tools/ on the path
import rxsim
from harness import unwrap_window

FOLDER = "Приём станции"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class CyrillicFolder(harness.ProgramTestCase):

    def test_runs_saves_records_and_plays_back_in_a_cyrillic_folder(self):
        self.case_dir = os.path.join(os.path.dirname(self.case_dir), FOLDER)
        self.mon = self.monitor()
        port = self.com_port("COM7")
        prog = self.program(settings={"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % self.mon.port,
                                      "BinarComOn.ini": "1\n0\n0\n60\n"}).start()
        window = unwrap_window(self.driver.main_window(prog.pid))
        self.assertEqual(window["class"], "skyRelayClass", "the main window, not the zlib1.dll box")
        port.wait_opened()
        conn = self.wait_handshakes(1)["conn"]
        records = rxsim.make_records(50, seed=81)
        port.write(b"".join(r.wire() for r in records))
        expected = rxsim.expected_lines(records)
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)

        # The compression flag saved in the program's folder (a new link announces it).
        self.driver.call("command", 114, pid=prog.pid)
        harness.wait_until(lambda: prog.settings_file("BinarComOn.ini").startswith(b"1\n1\n")
                           or prog.settings_file("BinarComOn.ini").startswith(b"1\r\n1\r\n"), 10,
                           message="BinarComOn.ini saved in the folder (have %r)" % prog.settings_file("BinarComOn.ini"))
        self.driver.call("command", 114, pid=prog.pid)

        # A recording into a Cyrillic-named file in a Cyrillic-named folder.
        records_dir = os.path.join(prog.dir, "Записи")
        os.makedirs(records_dir)
        path = os.path.join(records_dir, "запись 1.txt")
        self.driver.call("command", 201, pid=prog.pid)
        harness.choose_file(self.driver, prog.pid, path)
        harness.wait_until(lambda: os.path.exists(path), 10, message="the recording file under its own name")
        fed = b"\x01\x02\x1a\x41"
        port.write(fed)
        port.wait_drained()
        time.sleep(0.3)
        self.driver.call("command", 201, pid=prog.pid)
        harness.wait_until(lambda: read_bytes(path).count(b"\r\n") == len(fed), 10,
                           message="a record line per byte")
        lines = read_bytes(path).split(b"\r\n")[:-1]
        self.assertEqual(bytes(int(line.split(b" ")[0], 16) for line in lines), fed)

        # And played back from there: the bytes go out of the port.
        port.read_available()
        self.driver.call("command", 202, pid=prog.pid)
        harness.choose_file(self.driver, prog.pid, path)
        port.wait_received(fed, timeout=10)
        self.assertEqual(self.close_program(prog), 0)


if __name__ == "__main__":
    harness.main()
