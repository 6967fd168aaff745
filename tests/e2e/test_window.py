"""The main window under Wine: the message lines and their scrolling, the
display keys '4' and '5', the flag menu items with their file and check
marks, the menus built into the exe, help and about, the tray menu, every
line whole inside the window, and a screenshot kept for a person to look at."""
import os
import socket
import subprocess

import harness   # first: it puts tools/ on the path
import decsim
import rxsim
from harness import unwrap_window

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

RX = "прм = "
PC = "комп = "
BINARY = {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n"}


def record(timestamp, level=200):
    return rxsim.Record("2", timestamp, level, bytes.fromhex("5D4840D6202CC3"))


def count_text_bands(png):
    """Bands of rows with dark (text) pixels in a screenshot."""
    listing = subprocess.run(["convert", png, "-colorspace", "gray", "-threshold", "60%", "-negate",
                              "-scale", "1x%d!" % image_height(png), "txt:-"],
                             check=True, timeout=60, capture_output=True, text=True).stdout
    bands, inside = 0, False
    for row in listing.splitlines()[1:]:
        level = int(row.split("(")[1].split(")")[0].split(",")[0].split(".")[0])
        if level > 0 and not inside:
            bands += 1
        inside = level > 0
    return bands


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def image_height(png):
    return int(subprocess.run(["identify", "-format", "%h", png], check=True, capture_output=True,
                              text=True, timeout=60).stdout)


class WindowTestCase(harness.ProgramTestCase):

    def start_binary(self):
        self.port = self.com_port("COM7")
        self.prog = self.program(settings=BINARY).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()
        return self.prog

    def lines(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[:18]

    def wait_bottom(self, text, timeout=10):
        harness.wait_until(lambda: self.lines()[17] == text, timeout,
                           message="%r on the bottom line (have %r)" % (text, self.lines()[17]))

    def checked(self):
        """Ids of the checked items of the live main menu."""
        menu = self.driver.call("menu-state", pid=self.prog.pid)["menu"]
        return {item["id"] for popup in menu for item in popup.get("popup", []) if item["checked"]}

    def feed(self, rec):
        self.port.write(rec.wire())
        return rec.line().decode()


class MessageLines(WindowTestCase):

    def test_lines_scroll_up_and_the_top_one_drops_out(self):
        self.start_binary()
        shown = []
        for i in range(19):
            shown.append(self.feed(record(0x1000 + i)))
            self.wait_bottom(shown[-1])
        lines = self.lines()
        self.assertEqual(lines, shown[1:])   # eighteen lines, the first pushed out at the top
        self.assertEqual(self.close_program(self.prog), 0)

    def test_key_4_freezes_and_key_5_annotates(self):
        self.start_binary()
        first = self.feed(record(0x001A2B3C4D5E))
        self.wait_bottom(first)
        self.driver.call("char", "4", pid=self.prog.pid)
        self.feed(record(0x001A2B3C4D5F))   # decoded while frozen: never shown
        self.port.wait_drained()
        self.driver.call("char", "45", pid=self.prog.pid)
        line = self.feed(record(0x001A2B3C4D60))
        self.wait_bottom("%s0  %s0     %s" % (RX, PC, line))
        self.assertEqual(self.lines()[16], first)
        self.driver.call("command", 118, pid=self.prog.pid)   # switches it off again
        line = self.feed(record(0x001A2B3C4D61))
        self.wait_bottom(line)
        self.assertEqual(self.close_program(self.prog), 0)


class FlagMenus(WindowTestCase):

    def test_flag_items_toggle_their_file_and_check_marks(self):
        self.start_binary()
        self.assertEqual(self.checked(), {113})   # set at start-up from the file
        flags = self.prog.settings_file
        self.driver.call("command", 113, pid=self.prog.pid)
        harness.wait_until(lambda: flags("BinarComOn.ini") == b"0\r\n0\r\n0\r\n60\r\n", 10, message="113 saved")
        self.assertEqual(self.checked(), set())
        self.driver.call("command", 114, pid=self.prog.pid)
        harness.wait_until(lambda: flags("BinarComOn.ini") == b"0\r\n1\r\n0\r\n60\r\n", 10, message="114 saved")
        self.driver.call("command", 118, pid=self.prog.pid)
        self.assertEqual(self.checked(), {114, 118})
        self.driver.call("char", "5", pid=self.prog.pid)   # the key leaves the mark alone
        self.assertEqual(self.checked(), {114, 118})
        # Text mode now: a text line is decoded (and not annotated: no '@').
        self.port.write(b"*8D4840D6202CC371C32CE0576098;\r\n")
        self.wait_bottom("*8D4840D6202CC371C32CE0576098;\r\n")
        self.assertEqual(self.close_program(self.prog), 0)


class TrayIcon(WindowTestCase):

    def test_right_click_shows_the_tray_menu_and_exit_shuts_down(self):
        self.port = self.com_port("COM7")
        self.prog = self.program(settings={"init.ini": "COM7\n115200\n"}).start()
        self.port.wait_received(b"#00\n#43-12\n", timeout=30)
        self.driver.main_window(self.prog.pid)
        self.driver.call("message", 1055, 0, 0x201, pid=self.prog.pid)   # a left click shows nothing
        self.assertIsNone(self.driver.call("popup-state", "--timeout", 1500, pid=self.prog.pid, allow_missing=True))
        self.driver.call("message", 1055, 0, 0x204, pid=self.prog.pid)
        popup = self.driver.call("popup-state", pid=self.prog.pid)["menu"]
        self.assertEqual([(item["id"], item["text"]) for item in popup], [(101, "&Exit")])
        self.driver.call("key", "down", "return", pid=self.prog.pid)
        self.assertEqual(self.prog.wait_exit(30), 0)
        self.port.read_available()
        self.assertTrue(self.port.received.endswith(b"#43-00\n"), "the normal shutdown ran")


class BuiltInMenus(WindowTestCase):

    def test_menus_in_the_exe(self):
        self.program()   # the exe is only read here, not run
        menus = self.driver.call("menu-texts", os.path.join(harness.CONFIG["dist"], "skyrelay.exe"))["menus"]
        main = menus["MENU_1"]
        self.assertEqual([p["text"] for p in main], ["&Настройки", "&Режимы", "&О программе"])
        self.assertEqual([(i["id"], i["text"]) for i in main[0]["popup"]], [
            (105, "&Настройки COM источника"), (106, "&Настройки TCP источника"),
            (113, "&Бинарный режим источника"), (114, "&Сжимать информацию"),
            (115, "&Дискретность сжатия"), (116, "&Нижний порог уровня приема"), (117, "&Частота таймера"),
            (118, "&Показывать относительное время"), (107, "&Настройки сервера"),
            (109, "&Настройки TCP потребителя"),
            (110, "&Координаты приемника"), (111, "&Имя приемника")])
        self.assertEqual([(i["id"], i["text"]) for i in main[1]["popup"]],
                         [(201, "&Записать в файл"), (202, "&Считать из файла"), (203, "&Статистика")])
        self.assertEqual([(i["id"], i["text"]) for i in main[2]["popup"]], [(301, "&Меню"), (302, "&Автор")])
        tray = menus["MENU_TRAY"]
        self.assertEqual(tray[0]["text"], "&Режимы")
        self.assertEqual([(i["id"], i["text"]) for i in tray[0]["popup"]], [(101, "&Exit")])

    def test_help_and_about(self):
        prog = self.program(settings={"init.ini": "COM9\n9600\n"}).start()
        self.driver.call("click", "OK", pid=prog.pid)   # the missing port's message
        self.driver.main_window(prog.pid)
        self.driver.call("command", 301, pid=prog.pid)
        box = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Меню", pid=prog.pid))
        text = "".join(harness.window_texts(box))
        titles = ["НАСТРОЙКИ СОМ ИСТОЧНИКА", "НАСТРОЙКИ ТСР ИСТОЧНИКА", "БИНАРНЫЙ РЕЖИМ ИСТОЧНИКА",
                  "НАСТРОЙКИ СЕРВЕРА", "НАСТРОЙКИ ТСР ПОТРЕБИТЕЛЯ", "НИЖНИЙ ПОРОГ УРОВНЯ ПРИЕМА", "ЧАСТОТА ТАЙМЕРА",
                  "ПОКАЗЫВАТЬ ОТНОСИТЕЛЬНОЕ ВРЕМЯ", "КООРДИНАТЫ ПРИЕМНИКА", "ИМЯ ПРИЕМНИКА"]
        positions = [text.find('"%s"' % t) for t in titles]
        self.assertNotIn(-1, positions, text)
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(box["owner"], 0)
        self.driver.call("click", "OK", "--in", box["hwnd"], pid=prog.pid)
        self.driver.call("command", 302, pid=prog.pid)
        box = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Автор", pid=prog.pid))
        with open(os.path.join(ROOT, "VERSION")) as f:
            version = f.read().strip()
        self.assertIn("skyrelay, версия %s\n" % version, "".join(harness.window_texts(box)))
        self.driver.call("click", "OK", "--in", box["hwnd"], pid=prog.pid)
        self.assertEqual(self.close_program(prog), 0)


class LinesInsideTheWindow(WindowTestCase):
    """With a receiver over TCP and the feed server on, all four kinds of
    line are in use; none may be cut by the window's frame."""

    KINDS = [("message line %d" % i, i) for i in range(18)] + \
        [("status line", 18), ("source line", 19), ("server line", 20)]

    def start_all_lines(self):
        decoder = decsim.DecoderServer(binary=True)
        self.addCleanup(decoder.close)
        mon = self.monitor()
        self.prog = self.program(settings={
            "init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % mon.port,
            "BinarComOn.ini": "1\n0\n0\n60\n", "tcpsource.ini": "%d\n127.0.0.1\n" % decoder.port,
            "server.ini": "%d\n127.0.0.1\n" % free_port()}).start()
        harness.wait_until(lambda: decoder.connected(), 20, message="the program on the decoder's port")
        for i in range(18):   # one at a time: lines that come within a tick may not all be shown
            decoder.feed(record(0x3000 + i).wire())
            self.wait_bottom(record(0x3000 + i).line().decode())
        texts = lambda: harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[18:21]
        harness.wait_until(lambda: all(texts()), 20, message="status, source and server lines (have %r)" % texts())
        self.clear_tray(self.prog)   # the tray's frame would be a band of its own in the screenshot
        return unwrap_window(self.driver.main_window(self.prog.pid))

    def test_every_line_lies_whole_in_the_client_area(self):
        window = self.start_all_lines()
        left, _, right, _ = window["rect"]
        self.assertEqual(right - left, 585, "the window keeps its width")
        _, _, _, client_bottom = window["client"]
        lines = window["children"]
        self.assertEqual(len(lines), 21)
        for kind, index in self.KINDS:
            with self.subTest(kind):
                line_left, line_top, _, line_bottom = lines[index]["rect"]
                self.assertEqual((line_left, line_top, line_bottom - line_top), (0, 16 * index, 16))
                self.assertLessEqual(line_bottom, client_bottom, "%s cut by the frame" % kind)
        # On screen: the client area shows a band of text for every line.
        shot = os.path.join(harness.CONFIG["work"], "main-window-lines.png")
        harness.screenshot(self.display, window["client_on_screen"], shot)
        self.assertEqual(count_text_bands(shot), 21)
        self.assertEqual(self.close_program(self.prog), 0)


class Screenshot(WindowTestCase):

    def test_screenshot_of_the_running_window(self):
        self.start_binary()
        for i in range(18):
            self.feed(record(0x2000 + i))
            self.wait_bottom(record(0x2000 + i).line().decode())
        window = unwrap_window(self.driver.main_window(self.prog.pid))
        left, _, right, _ = window["rect"]
        self.assertEqual(right - left, 585)   # its height follows from the lines (LinesInsideTheWindow)
        shot = os.path.join(harness.CONFIG["work"], "main-window.png")
        harness.screenshot(self.display, window["rect"], shot)
        # Each message line is a band of rows darker than the background.
        self.assertGreaterEqual(count_text_bands(shot), 18)
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
