"""Settings dialogs under Wine through the UI driver: opening values and
proposals, OK writing its file as typed, the threshold corrected on opening,
the serial port reopened (and its two failure texts), two dialogs of one
kind, and Tab in the coordinates dialog."""
import harness
import rxsim
from harness import unwrap_window

WM_CHAR = 0x102
BASE = {"init.ini": "COM7\n115200\n", "BinarComOn.ini": "1\n0\n0\n60\n", "initmkp2.ini": "1\n127.0.0.1\n"}


class DialogTestCase(harness.ProgramTestCase):

    def start(self, extra=None, port=True):
        settings = dict(BASE, **(extra or {}))
        self.port = self.com_port("COM7") if port else None
        self.prog = self.program(settings=settings).start()
        if not port:
            self.driver.call("click", "OK", pid=self.prog.pid)   # the missing port's message
        self.driver.main_window(self.prog.pid)
        if port:
            self.port.wait_opened()

    def open_dialog(self, command, caption):
        before = {w["hwnd"] for w in self.dialogs()}
        self.driver.call("command", command, pid=self.prog.pid)
        return harness.wait_until(lambda: [w for w in self.dialogs() if w["hwnd"] not in before
                                           and w["title"] == caption], 10, message=caption)[0]

    def dialogs(self):
        return [w for w in self.driver.windows(self.prog.pid) if w["class"] == "#32770"]

    def field(self, dialog, control_id):
        return [c for c in dialog["children"] if c["id"] == control_id][0]

    def fields(self, dialog):
        return [self.field(dialog, 1000)["text"]] + \
            ([self.field(dialog, 1001)["text"]] if any(c["id"] == 1001 for c in dialog["children"]) else [])

    def press(self, dialog, control_id):
        self.driver.call("click", self.field(dialog, control_id)["hwnd"], pid=self.prog.pid)

    def type_into(self, dialog, control_id, text):
        self.driver.call("settext", self.field(dialog, control_id)["hwnd"], text, pid=self.prog.pid)

    def wait_closed(self, dialog):
        harness.wait_until(lambda: dialog["hwnd"] not in {w["hwnd"] for w in self.dialogs()}, 10,
                           message="the dialog to close")

    def wait_file(self, name, content):
        harness.wait_until(lambda: self.prog.settings_file(name) == content, 10, message="%s written" % name)


class OpeningAndOk(DialogTestCase):

    def test_values_proposals_and_files_written_as_typed(self):
        self.start({"name.ini": "Rx-North\n"})
        cases = [(105, "Настройки", ["COM7", "115200"]), (109, "Настройки TCP", ["1", "127.0.0.1"]),
                 (110, "Настройки координат приемника", ["55.972500", "37.414444"]),
                 (111, "Настройки имени приемника", ["Rx-North"]),
                 (115, "Дискретность сжатия в долях секунды", ["50"]),
                 (116, "Нижний порог уровня приема", ["50"]), (117, "Частота таймера", ["12000000"]),
                 (106, "Настройки TCP источника", ["0", "127.0.0.1"]),
                 (107, "Настройки сервера", ["0", "127.0.0.1"])]
        for command, caption, shown in cases:
            dialog = self.open_dialog(command, caption)
            self.assertEqual(self.fields(dialog), shown, caption)
            self.press(dialog, 2)
            self.wait_closed(dialog)
        dialog = self.open_dialog(111, "Настройки имени приемника")
        self.type_into(dialog, 1000, "Приёмник-1 ")
        self.press(dialog, 1)
        self.wait_file("name.ini", "Приёмник-1 \r\n".encode("cp1251"))
        self.assertEqual(self.close_program(self.prog), 0)

    def test_threshold_over_range_is_corrected_on_opening_only(self):
        self.start({"porog.ini": "300\n"})
        dialog = self.open_dialog(116, "Нижний порог уровня приема")
        self.assertEqual(self.fields(dialog), ["50"])
        self.press(dialog, 2)
        self.wait_closed(dialog)
        self.assertEqual(self.prog.settings_file("porog.ini"), b"300\n")
        first = self.open_dialog(116, "Нижний порог уровня приема")
        second = self.open_dialog(116, "Нижний порог уровня приема")
        self.type_into(first, 1000, "60")
        self.type_into(second, 1000, "70")
        self.press(second, 1)
        self.wait_file("porog.ini", b"70\r\n")
        self.press(first, 1)   # the later OK wins
        self.wait_file("porog.ini", b"60\r\n")
        self.assertEqual(self.close_program(self.prog), 0)


class SerialPortDialog(DialogTestCase):

    def test_reopen_moves_to_the_new_port_with_one_reader(self):
        self.start()
        new_port = self.com_port("COM8")
        dialog = self.open_dialog(105, "Настройки")
        self.type_into(dialog, 1000, "COM8")
        self.press(dialog, 1)
        self.wait_closed(dialog)
        new_port.wait_opened()
        self.assertEqual(self.prog.settings_file("init.ini"), b"COM8\r\n115200\r\n")
        records = [rxsim.Record("2", 0x3000 + i, 200, bytes.fromhex("5D4840D6202CC3")) for i in range(3)]
        for record in records:
            new_port.write(record.wire())
            harness.wait_until(lambda: self.bottom() == record.line().decode(), 10, message="the record shown")
        lines = harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[:18]
        self.assertEqual(lines[15:18], [r.line().decode() for r in records], "each line decoded once")
        self.assertEqual(self.port.read_available(), b"", "nothing written to the old port")
        self.assertEqual(self.close_program(self.prog), 0)

    def bottom(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[17]

    def test_failure_texts_before_and_after_a_successful_open(self):
        self.start(port=False)   # COM7 is missing: no successful open yet
        for expected in ("Не удалось открыть СОМ ПОРТ\n", "Не удалось открыть СОМ ПОРТ\nПопробуйте перезапустить эту программу"):
            if expected.endswith("программу"):
                self.port = self.com_port("COM7")
                dialog = self.open_dialog(105, "Настройки")
                self.type_into(dialog, 1000, "COM7")
                self.press(dialog, 1)
                self.wait_closed(dialog)
                self.port.wait_opened()
            dialog = self.open_dialog(105, "Настройки")
            self.type_into(dialog, 1000, "COM55")
            self.press(dialog, 1)
            box = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "COM55",
                                                 pid=self.prog.pid))
            self.assertIn(expected, harness.window_texts(box))
            self.driver.call("click", "OK", "--in", box["hwnd"], pid=self.prog.pid)
            self.wait_closed(dialog)
        self.assertEqual(self.close_program(self.prog), 0)


class CoordinatesTab(DialogTestCase):

    def focused(self):
        return self.driver.call("focus", pid=self.prog.pid)["focus"]["id"]

    def tab(self):
        self.driver.call("message", WM_CHAR, 9, 0, pid=self.prog.pid)

    def test_tab_cycles_the_coordinates_dialog_until_it_closes(self):
        self.start()
        dialog = self.open_dialog(110, "Настройки координат приемника")
        harness.wait_until(lambda: self.focused() == 1000, 10, message="focus on 1000")
        seen = []
        for _ in range(4):
            self.tab()
            previous = seen[-1] if seen else 1000
            seen.append(harness.wait_until(lambda: self.focused() != previous and self.focused(), 10,
                                           message="the focus to move"))
        self.assertEqual(seen, [1001, 1, 2, 1000])
        self.press(dialog, 1)
        self.wait_closed(dialog)
        self.assertEqual(self.prog.settings_file("point.ini"), b"55.972500\r\n37.414444\r\n")
        self.tab()
        self.open_dialog(116, "Нижний порог уровня приема")   # handled after the Tab: a sync point
        closed = {child["hwnd"] for child in dialog["children"]}
        focus = self.driver.call("focus", pid=self.prog.pid)["focus"]
        self.assertNotIn(focus and focus["hwnd"], closed, "Tab is no longer taken")
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
