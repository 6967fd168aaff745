"""The Windows installer under Wine: a silent install puts the program (the
64-bit one in the 64-bit prefix, the 32-bit one in a 32-bit prefix), its
zlib1.dll, the shortcuts, the start-at-logon shortcut and the
installed-programs entry in place; the
program started as its shortcut says keeps its settings in the data folder;
an upgrade over a running copy closes it, keeps the settings and starts it
again; the uninstaller removes everything but the settings unless asked.
And the pages a user clicks through are in Russian on a Russian system."""
import os
import shutil
import signal
import struct
import subprocess

import harness   # first: it puts tools/ on the path
import rxsim
from harness import CONFIG, unwrap_window, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\skyrelay"
INSTALLER_KEY = "HKCU\\Software\\skyrelay"
SW_SHOWNORMAL, SW_SHOWMINNOACTIVE = 1, 7


def settings_in(folder):
    """The settings files of a folder by name; the program's log and stats
    files beside them change with every run."""
    return {name: read_bytes(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".ini")}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def shortcut_show_command(path):
    """The show command a .lnk file holds (its header's field at 0x3C)."""
    return struct.unpack_from("<I", read_bytes(path), 0x3C)[0]


class Installer(harness.ProgramTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(ROOT, "VERSION")) as f:
            cls.version = f.read().strip()
        cls.setup_exe = os.path.join(CONFIG["dist"], "skyrelay-setup.exe")
        folders = cls.wine.reg_query(SHELL_FOLDERS)
        cls.install_dir = folders["Local AppData"] + "\\Programs\\skyrelay"
        cls.data_dir = folders["AppData"] + "\\skyrelay"
        cls.start_menu_link = folders["Programs"] + "\\skyrelay.lnk"
        cls.logon_link = folders["StartUp"] + "\\skyrelay.lnk"

    def setUp(self):
        super().setUp()
        self.driver = harness.Driver(self.wine, self.case_dir)
        os.makedirs(self.case_dir, exist_ok=True)
        self.forget_install()
        self.addCleanup(self.forget_install)

    def forget_install(self):
        """No trace of an earlier install: no running copy, files, shortcuts or keys."""
        self.close_running_copies()
        for path in (self.install_dir, self.data_dir):
            shutil.rmtree(self.unix(path), ignore_errors=True)
        for path in (self.start_menu_link, self.logon_link):
            if os.path.exists(self.unix(path)):
                os.unlink(self.unix(path))
        for key in (UNINSTALL_KEY, INSTALLER_KEY):
            self.wine.run_logged(["wine", "reg", "delete", key, "/f"], "wine-reg-delete.log", timeout=60)

    def unix(self, path):
        return self.wine.unix_path(path)

    def relay_windows(self):
        answer = self.driver.call("list", "--all")
        return [w for w in answer["windows"] if w["class"] == "skyRelayClass"]

    def close_running_copies(self):
        for window in self.relay_windows():
            self.driver.call("close", "--hwnd", window["hwnd"])
            self.driver.call("wait-gone", window["hwnd"], "--timeout", 20000, timeout=40)

    def run_setup(self, *args, exe=None, log="setup.log"):
        """Runs the installer (or uninstaller) through Wine; its exit code."""
        return self.wine.run_logged(["wine", exe or self.setup_exe] + list(args),
                                    os.path.join(self.case_dir, log), timeout=120)

    def uninstall(self, *args):
        """The uninstaller runs a copy of itself from the temporary folder
        (with "_?=" and the program's folder on its command line) and returns
        at once: done once that copy has removed the program's folder and
        ended."""
        self.assertEqual(self.run_setup("/S", *args, exe=self.unix(self.install_dir + "\\uninstall.exe"),
                                        log="uninstall.log"), 0)
        mark = ("_?=" + self.install_dir).encode()
        wait_until(lambda: not os.path.exists(self.unix(self.install_dir))
                   and not any(mark in cmdline for _, cmdline in harness.process_command_lines()), 30,
                   message="the uninstaller to end")

    def shortcut(self, path):
        return self.driver.call("shortcut", self.unix(path))

    def assert_shortcut_starts_the_program_in_the_data_folder(self, path, show):
        link = self.shortcut(path)
        self.assertEqual((link["target"].lower(), link["working_directory"].lower(), link["arguments"]),
                         ((self.install_dir + "\\skyrelay.exe").lower(), self.data_dir.lower(), ""))
        self.assertEqual(shortcut_show_command(self.unix(path)), show)

    def installed_program(self, run):
        """The installed program started as its Start menu shortcut says."""
        link = self.shortcut(self.start_menu_link)
        program = harness.Program(self.wine, os.path.join(self.case_dir, "run-%d" % run),
                                  installed=(link["target"], link["working_directory"]))
        self.programs.append(program)
        return program.start()

    def feed_and_check(self, port, conn, seed):
        records = rxsim.make_records(40, seed=seed)
        port.write(b"".join(r.wire() for r in records))
        expected = rxsim.expected_lines(records)
        self.assertEqual(self.wait_lines(conn, len(expected))[-len(expected):], expected)

    def wait_page(self, text):
        """The texts of the page once it shows TEXT."""
        def shown():
            texts = self.page_texts() or ""
            return texts if text in texts else None
        return wait_until(shown, 30, message="the installer's page with %r" % text)

    def installer_window(self):
        return unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "skyrelay", timeout=40))

    def page_texts(self):
        """The texts of the installer's page now shown (its visible controls)."""
        answer = self.driver.call("list", "--all")
        texts = []
        for window in answer["windows"]:
            if window["class"] == "#32770" and "skyrelay" in window.get("title", ""):
                texts += [c["text"] for c in window["children"] if c["text"] and c["style"] & 0x10000000]
        return "\n".join(texts) or None

    def click_page_button(self, button):
        self.driver.call("click", "--id", button, "--in", self.installer_window()["hwnd"], "--notify")

    def test_silent_install_run_upgrade_and_uninstall(self):
        self.assertEqual(harness.read_version_resource(self.setup_exe)[1], self.version + ".0")
        # Its manifest asks for no elevation: without one, Windows would take
        # a program named "setup" for an installer needing administrator rights.
        self.assertIn(b'level="asInvoker"', read_bytes(self.setup_exe))
        self.assertEqual(self.run_setup("/S"), 0)

        # The 64-bit program with its own zlib1.dll, and the uninstaller.
        for name, source in (("skyrelay.exe", "x64/skyrelay.exe"), ("zlib1.dll", "x64/zlib1.dll")):
            self.assertEqual(read_bytes(self.unix(self.install_dir + "\\" + name)),
                             read_bytes(os.path.join(CONFIG["dist"], source)), name)
        self.assertTrue(os.path.isfile(self.unix(self.install_dir + "\\uninstall.exe")))
        self.assertTrue(os.path.isdir(self.unix(self.data_dir)), "the data folder is made")
        self.assert_shortcut_starts_the_program_in_the_data_folder(self.start_menu_link, SW_SHOWNORMAL)
        self.assert_shortcut_starts_the_program_in_the_data_folder(self.logon_link, SW_SHOWMINNOACTIVE)
        entry = self.wine.reg_query(UNINSTALL_KEY)
        self.assertEqual((entry["DisplayName"], entry["DisplayVersion"], entry["DisplayIcon"].lower()),
                         ("skyrelay", self.version, (self.install_dir + "\\skyrelay.exe,0").lower()))
        self.assertEqual(entry["UninstallString"].lower(), ('"%s\\uninstall.exe"' % self.install_dir).lower())

        # Started from the shortcut's target in its working folder, the
        # program reads and writes its settings in the data folder.
        self.mon = self.monitor()
        port = self.com_port("COM7")
        data = self.unix(self.data_dir)
        settings = {"init.ini": b"COM7\n115200\n", "initmkp2.ini": b"%d\n127.0.0.1\n" % self.mon.port,
                    "BinarComOn.ini": b"1\n0\n0\n60\n"}
        for name, content in settings.items():
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)
        first = self.installed_program(1)
        port.wait_opened()
        self.feed_and_check(port, self.wait_handshakes(1)["conn"], seed=171)
        self.driver.call("command", 114, pid=first.pid)
        wait_until(lambda: read_bytes(os.path.join(data, "BinarComOn.ini")).replace(b"\r\n", b"\n")
                   .startswith(b"1\n1\n"), 10, message="BinarComOn.ini saved in the data folder")
        self.driver.call("command", 114, pid=first.pid)
        wait_until(lambda: read_bytes(os.path.join(data, "BinarComOn.ini")).replace(b"\r\n", b"\n")
                   .startswith(b"1\n0\n"), 10, message="BinarComOn.ini saved again")
        saved = settings_in(data)

        # An upgrade over the running copy: closed in order, replaced, started
        # again in the data folder with the settings as they were.
        self.assertEqual(self.run_setup("/S"), 0)
        self.assertEqual(first.wait_exit(20), 0)
        again = unwrap_window(self.driver.call("wait-window", "skyRelayClass", "--timeout", 20000, timeout=40))
        self.assertNotEqual(again["pid"], first.pid)
        self.feed_and_check(port, self.wait_handshakes(2)["conn"], seed=172)
        self.assertEqual(settings_in(data), saved)
        self.assertTrue(os.path.exists(self.unix(self.logon_link)))

        # The uninstaller closes the copy and removes the program, the
        # shortcuts and the entries; the settings stay.
        self.uninstall()
        self.driver.call("wait-gone", again["hwnd"], "--timeout", 20000, timeout=40)
        for path in (self.start_menu_link, self.logon_link):
            self.assertFalse(os.path.exists(self.unix(path)), path)
        self.assertIsNone(self.wine.reg_query(UNINSTALL_KEY))
        self.assertIsNone(self.wine.reg_query(INSTALLER_KEY))
        self.assertEqual(settings_in(data), saved)

    def test_a_32_bit_windows_gets_the_32_bit_program(self):
        wine32 = harness.Wine(self.display, name="wineprefix32", arch="win32")
        self.addCleanup(wine32.stop)
        self.assertEqual(wine32.run_logged(["wine", self.setup_exe, "/S"], os.path.join(self.case_dir, "setup32.log"),
                                           timeout=120), 0)
        folders = wine32.reg_query(SHELL_FOLDERS)
        install_dir = folders["Local AppData"] + "\\Programs\\skyrelay"
        for name in ("skyrelay.exe", "zlib1.dll"):
            self.assertEqual(read_bytes(wine32.unix_path(install_dir + "\\" + name)),
                             read_bytes(os.path.join(CONFIG["dist"], name)), name)
        driver = harness.Driver(wine32, self.case_dir)
        link = driver.call("shortcut", wine32.unix_path(folders["Programs"] + "\\skyrelay.lnk"))
        program = harness.Program(wine32, os.path.join(self.case_dir, "run32"),
                                  installed=(link["target"], link["working_directory"]))
        self.programs.append(program)
        program.start()
        self.assertEqual(unwrap_window(driver.main_window(program.pid))["class"], "skyRelayClass",
                         "the main window, not the zlib1.dll box")
        driver.call("close", pid=program.pid)
        self.assertEqual(program.wait_exit(), 0)

    def test_start_at_logon_choice_is_kept_and_settings_go_when_asked(self):
        self.assertEqual(self.run_setup("/S", "/NOLOGON"), 0)
        self.assertFalse(os.path.exists(self.unix(self.logon_link)))
        self.assertTrue(os.path.exists(self.unix(self.start_menu_link)))
        self.assertEqual(self.run_setup("/S"), 0)
        self.assertFalse(os.path.exists(self.unix(self.logon_link)), "an upgrade keeps start at logon off")
        self.assertEqual(self.run_setup("/S", "/LOGON"), 0)
        self.assert_shortcut_starts_the_program_in_the_data_folder(self.logon_link, SW_SHOWMINNOACTIVE)

        with open(os.path.join(self.unix(self.data_dir), "init.ini"), "wb") as f:
            f.write(b"COM7\n115200\n")
        self.uninstall("/REMOVESETTINGS")
        self.assertFalse(os.path.exists(self.unix(self.data_dir)), "the data folder removed as asked")
        self.assertFalse(os.path.exists(self.unix(self.logon_link)))

    def test_pages_in_russian_and_the_finish_page_starts_the_program(self):
        """On a Russian system the language asked first is Russian; the pages
        follow in it, the start at logon offered and ticked; the finish page
        starts the program in the data folder, where it finds its settings."""
        self.mon = self.monitor()
        self.com_port("COM7")
        os.makedirs(self.unix(self.data_dir))
        with open(os.path.join(self.unix(self.data_dir), "initmkp2.ini"), "wb") as f:
            f.write(b"%d\n127.0.0.1\n" % self.mon.port)
        env = dict(self.wine.env, LC_ALL="ru_RU.UTF-8", LANG="ru_RU.UTF-8")
        with open(os.path.join(self.case_dir, "setup-ui.log"), "wb") as log:
            setup = subprocess.Popen(["wine", self.setup_exe], env=env, stdout=log, stderr=log,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: setup.poll() is None and os.killpg(setup.pid, signal.SIGKILL))

        language = unwrap_window(self.driver.call("wait-window", "#32770", "--title-contains", "Installer Language",
                                                  timeout=40))
        self.assertIn("Русский", harness.window_texts(language))
        self.driver.call("click", "--id", 1, "--in", language["hwnd"], "--notify")
        self.wait_page("Вас приветствует мастер установки skyrelay %s" % self.version)
        self.click_page_button(1)   # "Далее >"
        self.wait_page("Компоненты устанавливаемой программы")
        self.click_page_button(1)
        self.assertIn(self.install_dir, self.wait_page("Выбор папки установки"))
        self.click_page_button(1)   # "Установить"
        self.wait_page("Запустить skyrelay")
        self.click_page_button(1)   # "Готово" with "Запустить skyrelay" ticked
        wait_until(lambda: setup.poll() is not None, 30, message="the installer to end")
        self.assertEqual(setup.returncode, 0)
        self.wait_handshakes(1)
        self.assertTrue(os.path.exists(self.unix(self.logon_link)), "start at logon is on by default")


if __name__ == "__main__":
    harness.main()
