"""One relay per working folder, under Wine: a second start in the folder of
a running copy ends at once with 0, before it opens the port or connects
(the server still sees one connection), and brings the running copy's
minimised window back; a start while the copy there is ending waits for it
and runs; copies started in two folders, each with its own
port and server, run side by side and feed exactly, and killing one
mid-stream leaves the other's lines exact."""
import os
import signal
import threading
import time

import harness   # first: it puts tools/ on the path
import rxsim
from harness import unwrap_window

WS_MINIMIZE = 0x20000000
SW_MINIMIZE = 6


def settings(port_name, monitor_port):
    return {"init.ini": "%s\n115200\n" % port_name, "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
            "BinarComOn.ini": "1\n0\n0\n60\n"}


def linux_pid(program):
    """The Linux process of a copy of the program, found by its folder."""
    exe = harness.windows_path(os.path.join(program.dir, "skyrelay.exe")).encode()
    for pid, cmdline in harness.process_command_lines():
        if exe in cmdline:
            return pid
    raise AssertionError("no process runs %s" % exe.decode())


def resume(pid):
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass


class OnePerFolder(harness.ProgramTestCase):

    def start_copy(self, folder, port_name):
        monitor = self.monitor()
        port = self.com_port(port_name)
        program = harness.Program(self.wine, folder, settings=settings(port_name, monitor.port)).start()
        self.programs.append(program)
        self.driver = harness.Driver(self.wine, folder)
        self.driver.main_window(program.pid)
        port.wait_opened()
        monitor.wait_event(lambda e: e["event"] == "handshake", message="the handshake")
        return program, port, monitor

    def feed_and_check(self, port, monitor, records):
        port.write(b"".join(r.wire() for r in records))
        expected = rxsim.expected_lines(records)
        harness.wait_until(lambda: len(monitor.lines()) >= len(expected), 20,
                           message="%d lines (have %d)" % (len(expected), len(monitor.lines())))
        self.assertEqual(monitor.lines(), expected)

    def test_a_second_start_in_the_same_folder_ends_at_once_and_shows_the_first(self):
        first, port, monitor = self.start_copy(self.case_dir, "COM7")
        window = unwrap_window(self.driver.main_window(first.pid))
        self.driver.call("show", window["hwnd"], SW_MINIMIZE)
        harness.wait_until(lambda: unwrap_window(self.driver.main_window(first.pid))["style"] & WS_MINIMIZE, 10,
                           message="the first copy's window minimised")
        began = time.monotonic()
        second = harness.Program(self.wine, self.case_dir, run=2).start()
        self.programs.append(second)
        self.assertEqual(second.wait_exit(10), 0)
        self.assertLess(time.monotonic() - began, 8, "the second start ends at once")
        harness.wait_until(lambda: not unwrap_window(self.driver.main_window(first.pid))["style"] & WS_MINIMIZE, 10,
                           message="the first copy's window brought back")
        self.feed_and_check(port, monitor, rxsim.make_records(300, seed=71))
        self.assertEqual(len(monitor.connections()), 1, "one connection announces the station")
        self.assertTrue(first.running())
        self.assertEqual(self.close_program(first), 0)

    def test_a_start_while_the_copy_there_is_ending_waits_for_it_and_runs(self):
        """Closed and started again at once (by hand, or by an installer): the
        closing copy still holds the folder while it shuts down, its window
        already gone. The new start waits for it to end, then runs."""
        first, port, monitor = self.start_copy(self.case_dir, "COM7")
        window = unwrap_window(self.driver.main_window(first.pid))
        linux = linux_pid(first)
        self.driver.call("close", pid=first.pid)
        self.driver.call("wait-gone", window["hwnd"])
        os.kill(linux, signal.SIGSTOP)   # held in its shutdown
        self.addCleanup(resume, linux)
        self.assertTrue(first.running(), "the first copy is caught while it ends")
        second = harness.Program(self.wine, self.case_dir, run=2).start()
        self.programs.append(second)
        time.sleep(2)
        self.assertTrue(second.running(), "the second start waits for the ending copy")
        resume(linux)
        self.assertEqual(first.wait_exit(20), 0)
        self.driver.main_window(second.pid)
        # Its port is open before it connects: lines fed from here are its own.
        harness.wait_until(lambda: len(monitor.handshakes()) >= 2, 20, message="the second copy's handshake")
        before = monitor.lines()
        records = rxsim.make_records(200, seed=76)
        port.write(b"".join(r.wire() for r in records))
        expected = before + rxsim.expected_lines(records)
        harness.wait_until(lambda: len(monitor.lines()) >= len(expected), 20, message="the second copy's lines")
        self.assertEqual(monitor.lines(), expected)
        self.assertEqual(self.close_program(second), 0)

    def test_copies_in_two_folders_feed_side_by_side_and_one_killed_leaves_the_other_exact(self):
        copy_a = self.start_copy(os.path.join(self.case_dir, "a"), "COM7")
        copy_b = self.start_copy(os.path.join(self.case_dir, "b"), "COM8")
        self.feed_and_check(copy_a[1], copy_a[2], rxsim.make_records(300, seed=72))
        self.feed_and_check(copy_b[1], copy_b[2], rxsim.make_records(300, seed=73))
        # Both fed at once; the first copy is killed halfway through.
        records_a = rxsim.make_records(4000, seed=74, rate=400)
        records_b = rxsim.make_records(4000, seed=75, rate=400)
        before_a = copy_a[2].lines()
        before_b = copy_b[2].lines()

        def feed(port, records):
            for start in range(0, len(records), 20):
                try:
                    port.write(b"".join(r.wire() for r in records[start:start + 20]))
                except (OSError, AssertionError):
                    return   # the killed copy's port no longer drains
                time.sleep(0.05)
        feeders = [threading.Thread(target=feed, args=(copy_a[1], records_a), daemon=True),
                   threading.Thread(target=feed, args=(copy_b[1], records_b), daemon=True)]
        for feeder in feeders:
            feeder.start()
        time.sleep(4)
        os.kill(linux_pid(copy_a[0]), signal.SIGKILL)
        feeders[1].join(60)
        expected_b = before_b + rxsim.expected_lines(records_b)
        harness.wait_until(lambda: len(copy_b[2].lines()) >= len(expected_b), 20,
                           message="every line of the copy left running")
        self.assertEqual(copy_b[2].lines(), expected_b)
        got_a = copy_a[2].lines()
        expected_a = before_a + rxsim.expected_lines(records_a)
        self.assertGreater(len(got_a), len(before_a), "the killed copy fed until it was killed")
        self.assertEqual(got_a, expected_a[:len(got_a)], "the killed copy's lines are exact up to the kill")
        self.assertEqual(self.close_program(copy_b[0]), 0)


if __name__ == "__main__":
    harness.main()
