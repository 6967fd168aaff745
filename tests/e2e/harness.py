"""End-to-end harness: the real skyrelay.exe under Wine, driven from outside.

A private Wine prefix in the build tree, an Xvfb display when there is none,
a pty per test as the program's COM port, and the UI driver (a MinGW exe run
in the same prefix) to read window texts and send commands. Every wait has a
deadline; Wine's output always goes to files, never to pipes (its helper
processes inherit them and would keep a pipe open forever).
"""
import argparse
import fcntl
import json
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))

# Filled from the command line by main().
CONFIG = {
    "upmon": os.path.join(ROOT, "build", "native", "upmon"),
    "dist": os.path.join(ROOT, "dist"),
    "tools": os.path.join(ROOT, "build", "win32"),
    "work": os.path.join(ROOT, "build", "e2e"),
    "daemon": os.path.join(ROOT, "build", "native", "skyrelayd"),   # the Linux daemon, for records exchanged with it
}


def cp1251(text):
    """The exact bytes the program keeps for a Russian text."""
    return text.encode("cp1251")


def wait_until(condition, timeout, interval=0.05, message="condition"):
    """Polls `condition` until it returns a true value; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, message))
        time.sleep(interval)


def read_text(path, **kwargs):
    """A small file's whole text, the file closed again."""
    with open(path, **kwargs) as f:
        return f.read()


def windows_path(path):
    """Linux path as Wine's Z: drive sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def process_command_lines():
    """(Linux pid, command line) of every process; Wine's processes show
    their Windows command lines."""
    found = []
    for entry in [e for e in os.listdir("/proc") if e.isdigit()]:
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                found.append((int(entry), f.read()))
        except OSError:
            pass
    return found


def read_version_resource(path):
    """(file version words, the "FileVersion" text) of a Windows program."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        raise AssertionError("no version resource in %s" % path)
    file_ms, file_ls = struct.unpack_from("<II", data, at + 8)
    words = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    key = "FileVersion".encode("utf-16-le") + b"\0\0"
    start = data.find(key, at)
    start += len(key)
    start += (4 - start % 4) % 4   # the value is aligned on 32 bits
    end = data.find(b"\0\0", start)
    while (end - start) % 2:
        end = data.find(b"\0\0", end + 1)
    return words, data[start:end].decode("utf-16-le")


class Display:
    """An Xvfb server of our own when no display is set."""

    def __init__(self):
        self.process = None
        self.name = os.environ.get("DISPLAY")
        if self.name and not os.environ.get("SKYRELAY_OWN_DISPLAY"):
            return
        for number in range(90, 190):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            with open(os.path.join(CONFIG["work"], "xvfb-%d.log" % number), "wb") as log:
                self.process = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                    stdout=log, stderr=log, start_new_session=True)
            self.name = ":%d" % number
            try:
                wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or self.process.poll() is not None,
                           10, message="Xvfb")
            except AssertionError:
                pass
            if self.process.poll() is None:
                return
        raise RuntimeError("no display could be started")

    def close(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()


class Wine:
    """The private prefix, shared by all end-to-end tests, one at a time
    (64-bit; ARCH "win32" with another NAME makes a 32-bit Windows)."""

    def __init__(self, display, name="wineprefix", arch=None):
        self.prefix = os.path.join(CONFIG["work"], name)
        self.env = dict(os.environ)
        # No menu builder: shortcuts made in the prefix (the installer's) must
        # not turn into menu entries of the machine running the tests.
        self.env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all", "DISPLAY": display.name,
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
                         "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
        self.env.pop("WINEARCH", None)
        if arch:
            self.env["WINEARCH"] = arch
        self._make_prefix()

    def _make_prefix(self):
        os.makedirs(CONFIG["work"], exist_ok=True)
        with open(self.prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ready = os.path.join(self.prefix, ".skyrelay-ready-3")
            if not os.path.exists(ready):
                shutil.rmtree(self.prefix, ignore_errors=True)
                self.run_logged(["wineboot", "-i"], "wineboot.log", timeout=240)
                self._configure_prefix()
                self.run_logged(["wineserver", "-w"], "wineserver-wait.log", timeout=120)
                open(ready, "w").close()

    def _configure_prefix(self):
        """Debian's Wine brings its own zlib1.dll, which its user32 loads into
        every process. For skyrelay.exe the prefix prefers the zlib1.dll
        beside the exe, as a Windows machine (which has none of its own)
        would: so the stand-in libraries of the start-up tests are the ones
        in the process."""
        key = "HKCU\\Software\\Wine\\AppDefaults\\skyrelay.exe\\DllOverrides"
        self.run_logged(["wine", "reg", "add", key, "/v", "zlib1", "/d", "native,builtin", "/f"],
                        "wine-reg.log", timeout=120)
        # Xvfb has no window manager: Wine draws the captions and frames itself.
        x11 = "HKCU\\Software\\Wine\\X11 Driver"
        self.run_logged(["wine", "reg", "add", x11, "/v", "Managed", "/d", "N", "/f"], "wine-reg.log", timeout=120)

    def run_logged(self, argv, log_name, timeout):
        with open(os.path.join(CONFIG["work"], log_name), "wb") as log:
            return subprocess.run(argv, env=self.env, stdout=log, stderr=log, timeout=timeout,
                                  stdin=subprocess.DEVNULL).returncode

    def start(self, argv, log_path, cwd):
        # The child has its own copy of the log's descriptor; ours is closed at once.
        with open(log_path, "wb") as log:
            return subprocess.Popen(["wine"] + argv, env=self.env, stdout=log, stderr=log, cwd=cwd,
                                    stdin=subprocess.DEVNULL, start_new_session=True)

    def dosdevice(self, name):
        return os.path.join(self.prefix, "dosdevices", name.lower())

    def unix_path(self, path):
        """The Linux path of a Windows path in the prefix ("C:\\users\\...")."""
        drive, rest = path.split(":", 1)
        # Through the drive's link to its folder: Wine names a file under
        # dosdevices/c: by that path on Z:, one under drive_c on C:.
        drive_dir = os.path.realpath(os.path.join(self.prefix, "dosdevices", drive.lower() + ":"))
        return os.path.join(drive_dir, *[p for p in rest.split("\\") if p])

    def reg_query(self, key):
        """The values of a registry key as {name: text}, None when the key is absent."""
        log_name = "wine-reg-query.log"
        if self.run_logged(["wine", "reg", "query", key], log_name, timeout=60) != 0:
            return None
        values = {}
        for line in read_text(os.path.join(CONFIG["work"], log_name), encoding="utf-8", errors="replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)


class Receiver:
    """A pty pair playing the receiver: the program has the slave, the test
    writes and reads the master. `link` is a symlink to the slave that the
    program opens by name; a new pty can take an old one's place there."""

    def __init__(self, link):
        self.link = link
        self.master = self.slave = None
        self.received = b""
        self.plug()

    def plug(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

    def unplug(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except (OSError, TypeError):
                pass
        self.master = self.slave = None

    def rate(self):
        """The line rate the program set, or None once the pty is gone."""
        try:
            return termios.tcgetattr(self.slave)[5]
        except (termios.error, TypeError):
            return None

    def write(self, data, timeout=5):
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.master], [], timeout)
            if not ready:
                raise AssertionError("the program does not read its receiver's device")
            written = os.write(self.master, view[:4096])
            view = view[written:]

    def wait_opened(self, baud=115200, timeout=30):
        """Waits until the program has opened and set up the port. The line
        rate it sets is the sign; the purge of the driver's buffers follows
        at once, so bytes are only written a moment after it."""
        speed = getattr(termios, "B%d" % baud)
        wait_until(lambda: self.rate() == speed, timeout, message="the port to be opened")
        time.sleep(0.3)

    def wait_drained(self, timeout=10):
        """Waits until the program has read every byte written to it."""
        def pending():
            return struct.unpack("i", fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0"))[0]
        wait_until(lambda: pending() == 0, timeout, message="the program to read its COM port")

    def read_available(self):
        """Collects whatever the program wrote to the receiver so far."""
        while self.master is not None and select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.received += chunk
        return self.received

    def wait_received(self, expected, timeout=10):
        wait_until(lambda: expected in self.read_available(), timeout,
                   message="%r on the COM port (got %r)" % (expected, self.received))
        return time.monotonic()

    def close(self):
        self.unplug()
        if os.path.lexists(self.link):
            os.unlink(self.link)


class ComPort(Receiver):
    """The receiver on a Wine COM port: the slave linked in the prefix's dosdevices."""

    def __init__(self, wine, name):
        super().__init__(wine.dosdevice(name))


class Monitor:
    """The upstream monitor (tools/upmon) as the stand-in server on
    127.0.0.1, driven through its control lines and read through its log."""

    def __init__(self, work_dir):
        self.log_path = os.path.join(work_dir, "upmon-%d.log" % time.monotonic_ns())
        open(self.log_path, "w").close()
        self.process = subprocess.Popen([CONFIG["upmon"], "--port", "0", "--log", self.log_path, "--control-stdin",
                                         "--quiet"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.port = self.wait_event(lambda e: e["event"] == "listening")["port"]

    def events(self):
        events = []
        with open(self.log_path, encoding="utf-8") as f:
            for line in f:
                if line.endswith("\n"):
                    events.append(json.loads(line))
        return events

    def wait_event(self, predicate, timeout=20, message="a monitor event", after=0):
        def found():
            matches = [e for e in self.events()[after:] if predicate(e)]
            return matches[0] if matches else None
        return wait_until(found, timeout, message=message)

    def command(self, line):
        """Sends a control line and waits until the monitor has carried it out."""
        count = len(self.events())
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        name = line.split()[0]
        # Connection errors carry no command: only this command's answer counts.
        self.wait_event(lambda e: e["event"] in ("done", "error") and (e.get("command") or "-").split()[0] == name,
                        message="the monitor's %r" % line, after=count)

    def connections(self):
        return [e["conn"] for e in self.events() if e["event"] == "connect"]

    def handshakes(self):
        return [e for e in self.events() if e["event"] == "handshake"]

    def lines(self, conn=None):
        return [e["text"].encode("latin-1") for e in self.events()
                if e["event"] == "line" and (conn is None or e["conn"] == conn)]

    def raw(self, conn=None):
        return b"".join(bytes.fromhex(e["hex"]) for e in self.events()
                        if e["event"] == "raw" and (conn is None or e["conn"] == conn))

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()


class Program:
    """One run of skyrelay.exe in a directory of its own, launched through
    the UI driver so that its whole 32-bit exit code can be read."""

    def __init__(self, wine, case_dir, settings=None, zlib="zlib1.dll", exe="skyrelay.exe", run=1,
                 installed=None):
        """Run 1 makes the directory afresh; a later run (2, 3, ...) starts
        another copy in the directory as it is. INSTALLED, a pair (program,
        working folder) of Windows paths as a shortcut holds them, runs a
        program where it lies; the exit files then go to CASE_DIR."""
        self.wine = wine
        self.dir = case_dir
        self.exe_arg, self.cwd_arg = installed or (windows_path(os.path.join(case_dir, "skyrelay.exe")),
                                                   windows_path(case_dir))
        self.work_dir = wine.unix_path(installed[1]) if installed else case_dir
        if installed:
            os.makedirs(case_dir, exist_ok=True)
        elif run == 1:
            shutil.rmtree(case_dir, ignore_errors=True)
            os.makedirs(case_dir)
            shutil.copy(os.path.join(CONFIG["dist"], exe), os.path.join(case_dir, "skyrelay.exe"))
            if zlib:
                source = os.path.join(CONFIG["dist"], "zlib1.dll") if zlib == "zlib1.dll" else \
                    os.path.join(CONFIG["tools"], zlib)
                shutil.copy(source, os.path.join(case_dir, "zlib1.dll"))
            for name, content in (settings or {}).items():
                with open(os.path.join(case_dir, name), "wb") as f:
                    f.write(content if isinstance(content, bytes) else content.encode("cp1251"))
        suffix = "" if run == 1 else "-%d" % run
        self.exit_file = os.path.join(case_dir, "exit-code%s.txt" % suffix)
        self.launch_log = os.path.join(case_dir, "launch%s.log" % suffix)
        self.process = None
        self.pid = None

    def start(self):
        for stale in (self.exit_file, self.exit_file + ".pid"):   # an earlier run's
            if os.path.exists(stale):
                os.unlink(stale)
        self.process = self.wine.start(
            [os.path.join(CONFIG["tools"], "uidriver.exe"), "launch", self.exe_arg,
             windows_path(self.exit_file), "--cwd", self.cwd_arg],
            self.launch_log, cwd=self.dir)
        pid_file = self.exit_file + ".pid"
        wait_until(lambda: os.path.exists(pid_file) and read_text(pid_file).strip(), 30,
                   message="the program to start")
        self.pid = int(read_text(pid_file).strip())
        return self

    def exit_code(self):
        if os.path.exists(self.exit_file):
            text = read_text(self.exit_file).strip()
            return int(text) if text else None
        return None

    def wait_exit(self, timeout=20):
        wait_until(lambda: self.exit_code() is not None, timeout, message="the program to end")
        return self.exit_code()

    def running(self):
        return self.exit_code() is None

    def settings_file(self, name):
        with open(os.path.join(self.work_dir, name), "rb") as f:
            return f.read()

    def stats(self):
        """Its stats file as last written ({} before the first)."""
        try:
            with open(os.path.join(self.work_dir, "stats.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def log_lines(self):
        """Its log's lines, their times cut off."""
        try:
            with open(os.path.join(self.work_dir, "skyrelay.log"), "rb") as f:
                return [line.split(" ", 1)[-1] for line in f.read().decode("utf-8").splitlines()]
        except OSError:
            return []

    def kill(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass


class Driver:
    """The UI driver: one call per command, its JSON answer read from a file."""

    def __init__(self, wine, work_dir):
        self.wine = wine
        self.dir = work_dir
        self.count = 0

    def call(self, *args, pid=None, timeout=30, allow_missing=False):
        self.count += 1
        out = os.path.join(self.dir, "driver-%d.json" % self.count)
        argv = [os.path.join(CONFIG["tools"], "uidriver.exe")] + [str(a) for a in args] + ["--out", out]
        if pid is not None:
            argv += ["--pid", str(pid)]
        log = os.path.join(self.dir, "driver-%d.log" % self.count)
        process = self.wine.start(argv, log, cwd=self.dir)
        try:
            code = process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            raise AssertionError("UI driver hung on %r" % (args,))
        if code == 2 and allow_missing:
            return None
        if code != 0:
            raise AssertionError("UI driver %r failed with %d: %s" % (args, code, read_text(log, errors="replace")))
        with open(out, encoding="utf-8") as f:
            return json.load(f)

    def windows(self, pid):
        answer = self.call("list", pid=pid)
        return answer.get("windows", answer) if isinstance(answer, dict) else answer

    def main_window(self, pid, timeout=20):
        return self.call("wait-window", "skyRelayClass", "--timeout", int(timeout * 1000), pid=pid,
                         timeout=timeout + 20)

    def message_box(self, pid, timeout=20):
        return self.call("wait-window", "#32770", "--timeout", int(timeout * 1000), pid=pid, timeout=timeout + 20)


def choose_file(driver, pid, path):
    """Answers the program's save or open dialog with `path`."""
    dialog = unwrap_window(driver.call("wait-window", "#32770", pid=pid))
    edit = [c for c in dialog["children"] if c["class"] == "Edit" and c["id"] == 1148]
    if not edit:
        raise AssertionError("no file name field in %r" % dialog["title"])
    driver.call("settext", edit[0]["hwnd"], windows_path(path), pid=pid)
    button = [c for c in dialog["children"] if c["class"] == "Button" and c["id"] == 1]
    driver.call("click", button[0]["hwnd"], pid=pid)
    return dialog


def tray_icon_colour(driver, display):
    """The colour of the program's tray icon, "red" (port failed), "green"
    (port open) or "grey" (starting), read off Wine's standalone tray: its
    window sits at the top left of the screen, the icon at the left of its
    client area. The program's window must not cover it (see clear_tray)."""
    answer = driver.call("list", "--all")
    trays = [w for w in answer["windows"] if w["class"] == "__winex11_standalone_tray"]
    if not trays:
        return None
    left, _, _, bottom = trays[0]["rect"]
    pixel = subprocess.run(["import", "-display", display.name, "-window", "root",
                            "-crop", "24x23+%d+%d" % (left, bottom - 23), "+repage", "-resize", "1x1!", "txt:-"],
                           check=True, timeout=60, capture_output=True, text=True).stdout.splitlines()[-1]
    red, green, blue = (int(v.split(".")[0]) for v in pixel.split("(")[1].split(")")[0].split(",")[:3])
    return {0: "red", 1: "green", 2: "grey"}[max(range(3), key=lambda i: (red, green, blue)[i])]


def screenshot(display, rect, png):
    """Saves the screen's (left, top, right, bottom) rectangle as a PNG."""
    left, top, right, bottom = rect
    subprocess.run(["import", "-display", display.name, "-window", "root",
                    "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", png],
                   check=True, timeout=60)


def window_texts(window):
    """Texts of a window's children, in creation order."""
    return [child.get("text", "") for child in window.get("children", [])]


def unwrap_window(answer):
    """wait-window answers with the window itself or inside a list or object."""
    if isinstance(answer, dict) and "window" in answer:
        return answer["window"]
    if isinstance(answer, dict) and "windows" in answer:
        return answer["windows"][0]
    if isinstance(answer, list):
        return answer[0]
    return answer


class ProgramTestCase(unittest.TestCase):
    """Base of the end-to-end tests: one display and Wine for the module's
    tests, a directory, a pty and a driver per test."""

    display = None
    wine = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(CONFIG["work"], exist_ok=True)
        cls.display = Display()
        cls.wine = Wine(cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        cls.display.close()

    def setUp(self):
        self.case_dir = os.path.join(CONFIG["work"], type(self).__name__, self._testMethodName)
        self.ports = []
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        for port in self.ports:
            port.close()

    def monitor(self):
        monitor = Monitor(CONFIG["work"])
        self.addCleanup(monitor.close)
        return monitor

    def com_port(self, name="COM7"):
        port = ComPort(self.wine, name)
        self.ports.append(port)
        return port

    def program(self, **kwargs):
        program = Program(self.wine, self.case_dir, **kwargs)
        self.programs.append(program)
        self.driver = Driver(self.wine, self.case_dir)
        return program

    def close_program(self, program, timeout=20):
        self.driver.call("close", pid=program.pid)
        return program.wait_exit(timeout)

    def clear_tray(self, program):
        """Moves the program's window off Wine's tray, so its icon shows."""
        window = unwrap_window(self.driver.main_window(program.pid))
        self.driver.call("move", window["hwnd"], 200, 120, pid=program.pid)

    def wait_tray(self, colour, timeout=10):
        wait_until(lambda: tray_icon_colour(self.driver, self.display) == colour, timeout,
                   message="a %s tray icon (have %s)" % (colour, tray_icon_colour(self.driver, self.display)))
        return time.monotonic()

    # The upstream monitor of the test, self.mon.

    def wait_handshakes(self, count, timeout=20):
        return wait_until(lambda: len(self.mon.handshakes()) >= count and self.mon.handshakes(), timeout,
                          message="%d handshakes" % count)[count - 1]

    def wait_lines(self, conn, count, timeout=20):
        return wait_until(lambda: len(self.mon.lines(conn)) >= count and self.mon.lines(conn), timeout,
                          message="%d lines upstream (have %d)" % (count, len(self.mon.lines(conn))))

    # Settings dialogs of the running program, self.prog.

    def dialog(self, command, caption):
        """Opens a settings dialog by its menu command; the dialog window."""
        self.driver.call("command", command, pid=self.prog.pid)
        return unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", caption,
                                              pid=self.prog.pid))

    def confirm(self, dialog, *texts):
        """Types `texts` into the dialog's fields, presses OK, waits until it is gone."""
        for control_id, text in zip((1000, 1001), texts):
            field = [c for c in dialog["children"] if c["id"] == control_id][0]
            self.driver.call("settext", field["hwnd"], text, pid=self.prog.pid)
        ok = [c for c in dialog["children"] if c["id"] == 1][0]
        self.driver.call("click", ok["hwnd"], pid=self.prog.pid)
        self.driver.call("wait-gone", dialog["hwnd"], pid=self.prog.pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upmon", default=CONFIG["upmon"])
    parser.add_argument("--dist", default=CONFIG["dist"])
    parser.add_argument("--tools", default=CONFIG["tools"])
    parser.add_argument("--work", default=CONFIG["work"])
    parser.add_argument("--daemon", default=CONFIG["daemon"])
    args, rest = parser.parse_known_args()
    CONFIG.update({"upmon": os.path.abspath(args.upmon), "dist": os.path.abspath(args.dist),
                   "tools": os.path.abspath(args.tools),
                   "work": os.path.abspath(args.work), "daemon": os.path.abspath(args.daemon)})
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
