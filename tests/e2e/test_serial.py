"""The receiver's serial port under Wine with a pty as the COM port: the
receiver commands at start-up, on the keys and at shutdown, a missing port,
ports above COM9, and decoded lines reaching the window."""
import time

import harness
from harness import unwrap_window


def message_lines(window):
    return harness.window_texts(window)[:18]


class ReceiverCommands(harness.ProgramTestCase):

    def test_text_mode_commands_at_start_keys_and_shutdown(self):
        port = self.com_port("COM7")
        program = self.program(settings={"init.ini": "COM7\n115200\n"}).start()
        first = port.wait_received(b"#00\n", timeout=30)
        second = port.wait_received(b"#00\n#43-12\n")
        self.assertGreaterEqual(second - first, 0.8, "the second command follows about a second later")
        self.assertLess(second - first, 3.0)
        self.driver.main_window(program.pid)
        self.driver.call("char", "0123", pid=program.pid)
        port.wait_received(b"#43-12\n#43-12\n#43-12\n#43-13\n#43-14\n")
        self.driver.call("char", "45x", pid=program.pid)   # keys that write nothing
        self.assertEqual(self.close_program(program), 0)
        port.read_available()
        self.assertEqual(port.received, b"#00\n#43-12\n#43-12\n#43-12\n#43-13\n#43-14\n#43-00\n")

    def test_binary_mode_writes_only_on_keys(self):
        port = self.com_port("COM7")
        program = self.program(settings={"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n"}).start()
        self.driver.main_window(program.pid)
        self.driver.call("char", "2", pid=program.pid)
        port.wait_received(b"#43-13\n")
        self.assertEqual(self.close_program(program), 0)
        port.read_available()
        self.assertEqual(port.received, b"#43-13\n")


class MissingPort(harness.ProgramTestCase):

    def test_missing_port_shows_its_name_and_runs_on(self):
        program = self.program(settings={"init.ini": "COM9\n9600\n"}).start()
        box = unwrap_window(self.driver.message_box(program.pid))
        self.assertEqual(box["title"], "COM9")
        self.assertIn("Не удалось открыть СОМ ПОРТ", harness.window_texts(box))
        self.driver.call("click", "OK", pid=program.pid)
        window = unwrap_window(self.driver.main_window(program.pid))
        self.assertEqual(window["title"], "Связывающая программа (QTX9ZB)")
        self.driver.call("char", "0", pid=program.pid)   # no port: nothing is written, nothing breaks
        time.sleep(0.3)
        self.assertTrue(program.running())
        self.assertEqual(self.close_program(program), 0)


class DecodedLines(harness.ProgramTestCase):

    def test_lines_from_the_pty_reach_the_window_on_a_high_port(self):
        port = self.com_port("COM12")
        program = self.program(settings={"init.ini": "COM12\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n"}).start()
        self.driver.main_window(program.pid)
        port.wait_opened()
        record = bytes([0x1A, 0x32, 0x00, 0x1A, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x8C,
                        0x5D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3])
        port.write(record)

        def bottom_line():
            window = unwrap_window(self.driver.main_window(program.pid))
            return message_lines(window)[17]
        harness.wait_until(lambda: bottom_line().startswith("@001A2B3C4D5E5D4840D6202CC3;"), 10,
                           message="the decoded line on the bottom line")
        port.write(b"\x00\x55" + record.replace(b"\x5E", b"\x5F"))
        harness.wait_until(lambda: bottom_line().startswith("@001A2B3C4D5F"), 10, message="the next line")
        lines = message_lines(unwrap_window(self.driver.main_window(program.pid)))
        self.assertTrue(lines[16].startswith("@001A2B3C4D5E"), "the earlier line scrolled up")
        self.assertEqual(self.close_program(program), 0)


if __name__ == "__main__":
    harness.main()
