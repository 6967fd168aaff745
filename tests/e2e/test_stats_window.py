"""The statistics window under Wine: menu item 203 right after 202, the one
window it opens (owned by the main window, brought forward when chosen
again, closed on its own), its figures against the stats file the program
writes after a real receiver's capture went through the pty with a link
break before it, and a screenshot of it kept for a person to look at."""
import os
import subprocess

import harness
from harness import unwrap_window
from test_tcp_source import capture

CAPTURE_RECORDS = 13954
CAPTURE_ABOVE_THRESHOLD = 4728   # at the default threshold, 50

LABEL_IDS, VALUE_IDS = 1000, 1100   # line i: its label's control id, its value's

# The window's label of each figure of the stats file, and how it reads.
FIGURES = {
    "Принято сообщений": ("records_received", "number"),
    "режим A/C": ("records_mode_ac", "number"),
    "режим S, короткие": ("records_mode_s_short", "number"),
    "режим S, длинные": ("records_mode_s_long", "number"),
    "текстовые строки": ("text_lines", "number"),
    "Принято байт": ("bytes_received", "number"),
    "Байт вне сообщений": ("bytes_junk", "number"),
    "Сообщений в секунду, 1 мин": ("messages_per_s_1m", "rate"),
    "Сообщений в секунду, 15 мин": ("messages_per_s_15m", "rate"),
    "Воспроизведено из файла": ("records_played", "number"),
    "Отправлено строк": ("lines_sent", "number"),
    "Ниже порога уровня": ("lines_below_threshold", "number"),
    "Не отправлено без связи": ("lines_unsent", "number"),
    "Потеряно строк": ("lines_dropped", "number"),
    "Отправлено байт": ("bytes_upstream", "number"),
    "до сжатия": ("bytes_upstream_uncompressed", "number"),
    "Сжатых кадров": ("frames_sent", "number"),
    "Потеряно порций": ("pieces_dropped", "number"),
    "Программа": ("uptime_s", "duration"),
    "Текущая связь с сервером": ("link_uptime_s", "duration"),
    "Соединений": ("upstream_connects", "number"),
    "Разрывов": ("upstream_breaks", "number"),
    "сервер закрыл соединение": ("upstream_breaks_server_closed", "number"),
    "соединение сброшено": ("upstream_breaks_reset", "number"),
    "сервер не отвечает на проверки связи": ("upstream_breaks_keepalive", "number"),
    "данные не удалось отправить": ("upstream_breaks_send_failed", "number"),
    "изменены настройки": ("upstream_breaks_settings", "number"),
    "Открытий": ("source_opens", "number"),
    "Потерь": ("source_losses", "number"),
    "Подключено сейчас": ("feed_clients", "number"),
    "Принято": ("feed_clients_accepted", "number"),
    "Отказано": ("feed_clients_refused", "number"),
    "Отключено за отставание": ("feed_clients_dropped", "number"),
}
HEADINGS = ["Приемник", "Передача на сервер", "Время работы", "Связь с сервером", "Источник", "Потребители"]

# Colours the plot is painted in: the rate's edge, the strip while the link
# was up all through a sample and for part of one.
RATE_LINE, LINK_UP, LINK_PARTLY = "#1E5AB4", "#3CAA4B", "#F0B428"


def seconds(duration):
    """"H:MM:SS" as seconds."""
    hours, minutes, secs = duration.split(":")
    assert len(minutes) == 2 and len(secs) == 2, duration
    return int(hours) * 3600 + int(minutes) * 60 + int(secs)


def colours(png):
    """The colours of a screenshot's pixels, as "#RRGGBB"."""
    listing = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], check=True, timeout=60,
                             capture_output=True, text=True).stdout
    return {word[:7] for line in listing.splitlines() for word in line.split() if word.startswith("#")}


class StatsWindowTestCase(harness.ProgramTestCase):

    def start(self):
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        self.prog = self.program(settings={
            "init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % self.mon.port,
            "BinarComOn.ini": "1\n0\n0\n60\n"}).start()
        self.main = unwrap_window(self.driver.main_window(self.prog.pid))
        self.port.wait_opened()

    def stats_windows(self):
        return [w for w in self.driver.windows(self.prog.pid) if w["class"] == "skyRelayStatsClass"]

    def open_stats_window(self):
        self.driver.call("command", 203, pid=self.prog.pid)
        return unwrap_window(self.driver.call("wait-window", "skyRelayStatsClass", "--title-contains", "Статистика",
                                              pid=self.prog.pid))

    def read_lines(self, hwnd):
        """{label: value} of the window's lines as the UI driver reads them
        now (None for a heading's), and the labels in order."""
        window = [w for w in self.stats_windows() if w["hwnd"] == hwnd][0]
        by_id = {c["id"]: c["text"] for c in window["children"] if c["class"].upper() == "STATIC"}
        labels = [(i, by_id[i]) for i in sorted(by_id) if LABEL_IDS <= i < VALUE_IDS]
        return {text: by_id.get(i - LABEL_IDS + VALUE_IDS) for i, text in labels}, [text for _, text in labels]

    def mismatches(self, hwnd, stats):
        """The figures the window shows otherwise than the stats file; an
        uptime may only be later than the file's."""
        shown, _ = self.read_lines(hwnd)
        wrong = []
        for label, (key, form) in FIGURES.items():
            value, expected = shown.get(label), stats.get(key)
            if value is None or expected is None:
                same = False
            elif form == "number":
                same = value == str(expected)
            elif form == "rate":
                same = float(value) == expected
            else:
                same = seconds(value) >= expected
            if not same:
                wrong.append("%s: window %r, file %r" % (label, value, expected))
        return wrong


class StatsWindow(StatsWindowTestCase):

    def test_the_menu_item_in_the_resource_script_and_the_exe(self):
        with open(os.path.join(harness.ROOT, "resources", "skyrelay.rc"), "rb") as f:
            script = f.read()
        self.assertIn(b"#pragma code_page(1251)", script)
        self.assertIn(b'        MENUITEM "' + harness.cp1251("&Считать из файла") + b'", IDM_PLAYBACK\r\n' +
                      b'        MENUITEM "' + harness.cp1251("&Статистика") + b'", IDM_STATS\r\n', script)
        self.program()   # the exe is only read here, not run
        menus = self.driver.call("menu-texts", os.path.join(harness.CONFIG["dist"], "skyrelay.exe"))["menus"]
        modes = menus["MENU_1"][1]
        self.assertEqual(modes["text"], "&Режимы")
        self.assertEqual([(i["id"], i["text"]) for i in modes["popup"]][-2:],
                         [(202, "&Считать из файла"), (203, "&Статистика")])

    def test_the_window_shows_the_stats_files_figures_and_the_hours_plot(self):
        self.start()
        self.wait_handshakes(1)
        self.mon.command("close")   # a break before the data, for the counters and the strip
        conn = self.wait_handshakes(2)["conn"]
        self.port.write(capture())
        self.wait_lines(conn, CAPTURE_ABOVE_THRESHOLD, timeout=60)
        # The second sample (10 to 20 s) has the link up all through, the first its break.
        def settled():
            stats = self.prog.stats()
            return stats if stats.get("records_received") == CAPTURE_RECORDS and stats["uptime_s"] >= 20 else None
        stats = harness.wait_until(settled, 60, message="a stats file with the whole capture and two samples")
        self.assertEqual(stats["lines_sent"], len(self.mon.lines(conn)))
        self.assertEqual(stats["lines_below_threshold"], CAPTURE_RECORDS - CAPTURE_ABOVE_THRESHOLD)
        self.assertEqual((stats["upstream_connects"], stats["upstream_breaks_server_closed"]), (2, 1))

        # The item, in its menu right after 202, as the live menu has it.
        menu = self.driver.call("menu-state", pid=self.prog.pid)["menu"]
        self.assertEqual([(i["id"], i["text"]) for i in menu[1]["popup"]],
                         [(201, "&Записать в файл"), (202, "&Считать из файла"), (203, "&Статистика")])

        window = self.open_stats_window()
        self.assertEqual(window["title"], "Статистика")
        self.assertEqual(window["owner"], self.main["hwnd"])
        shown, labels = self.read_lines(window["hwnd"])
        self.assertEqual(sorted(labels), sorted(list(FIGURES) + HEADINGS))
        self.assertEqual([label for label in labels if shown[label] is None], HEADINGS)

        # The window refreshes once a second and the file every ten: wait
        # for a moment both show the same counters, rates and later uptimes.
        wrong = []

        def agreeing():
            wrong[:] = self.mismatches(window["hwnd"], self.prog.stats())
            return not wrong
        try:
            harness.wait_until(agreeing, 40, interval=0.3, message="the window's figures as the file's")
        except AssertionError:
            self.fail("the window's figures are not the file's: %s" % wrong)
        shown, _ = self.read_lines(window["hwnd"])
        self.assertEqual(shown["Принято сообщений"], str(CAPTURE_RECORDS))
        self.assertNotEqual(shown["Сообщений в секунду, 15 мин"], "0.000")
        uptime = lambda: seconds(self.read_lines(window["hwnd"])[0]["Программа"])
        first = uptime()
        harness.wait_until(lambda: uptime() > first, 10, message="the uptime to move on: the window refreshes")

        # A screenshot of the window, kept in the work folder; above the
        # strip's legend (the client area's last 30 rows, whose swatches have
        # the strip's colours) only the plot has them.
        self.driver.call("move", window["hwnd"], 40, 60, pid=self.prog.pid)
        window = [w for w in self.stats_windows() if w["hwnd"] == window["hwnd"]][0]
        shot = os.path.join(harness.CONFIG["work"], "stats-window.png")
        harness.screenshot(self.display, window["rect"], shot)
        left, top, right, bottom = window["client_on_screen"]
        plot = os.path.join(harness.CONFIG["work"], "stats-window-above-legend.png")
        harness.screenshot(self.display, (left, top, right, bottom - 30), plot)
        painted = colours(plot)
        for colour, what in ((RATE_LINE, "the rate"), (LINK_UP, "the link up"), (LINK_PARTLY, "the link's break")):
            self.assertIn(colour, painted, "%s painted" % what)

        # Chosen again, the same window comes forward; closed, it goes alone.
        self.driver.call("command", 203, pid=self.prog.pid)
        harness.wait_until(lambda: [w["hwnd"] for w in self.stats_windows()] == [window["hwnd"]], 10,
                           message="one statistics window")
        self.driver.call("close", "--hwnd", window["hwnd"], pid=self.prog.pid)
        self.driver.call("wait-gone", window["hwnd"], pid=self.prog.pid)
        self.assertTrue(self.prog.running())
        self.assertEqual(unwrap_window(self.driver.main_window(self.prog.pid))["hwnd"], self.main["hwnd"])
        again = self.open_stats_window()   # opens afresh, its figures there at once
        self.assertNotEqual(again["hwnd"], window["hwnd"])
        self.assertEqual(self.read_lines(again["hwnd"])[0]["Принято сообщений"], str(CAPTURE_RECORDS))
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
