"""Start-up checks of the compression library: a missing zlib1.dll shows its
message and ends with 0; libraries without "compress" or "uncompress" end
with 417 and 418 without any window. And the version both programs carry
is the one the VERSION file sets."""
import os

import harness
from harness import unwrap_window

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class CompressionLibrary(harness.ProgramTestCase):

    def test_missing_library_shows_message_and_ends_with_zero(self):
        program = self.program(zlib=None).start()
        box = unwrap_window(self.driver.message_box(program.pid))
        self.assertIn("Не удалось подключить zlib1.dll\n", harness.window_texts(box))
        self.assertEqual(box["title"], "Ошибка")
        self.assertEqual(box["owner"], 0)
        windows = self.driver.windows(program.pid)
        self.assertFalse([w for w in windows if w["class"] == "skyRelayClass"], "no main window may exist")
        self.driver.call("click", "OK", pid=program.pid)
        self.assertEqual(program.wait_exit(), 0)

    def test_library_without_functions_ends_with_its_code(self):
        for dll, code in (("zlib_no_compress.dll", 417), ("zlib_no_uncompress.dll", 418)):
            with self.subTest(dll=dll):
                self.case_dir = self.case_dir.rstrip("/") + "_" + str(code)
                program = self.program(zlib=dll).start()
                self.assertEqual(program.wait_exit(), code)
                self.assertFalse(self.driver.windows(program.pid))


class Version(harness.ProgramTestCase):

    def test_both_programs_carry_the_version_of_the_version_file(self):
        with open(os.path.join(ROOT, "VERSION")) as f:
            version = f.read().strip()
        words = tuple(int(part) for part in version.split(".")) + (0,)
        for exe in ("skyrelay.exe", os.path.join("x64", "skyrelay.exe")):
            with self.subTest(exe=exe):
                self.assertEqual(harness.read_version_resource(os.path.join(harness.CONFIG["dist"], exe)),
                                 (words, version + ".0"))


if __name__ == "__main__":
    harness.main()
