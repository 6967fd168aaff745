"""The README.txt that goes into skyrelay.zip: Notepad must show it right on
any Windows (UTF-8 with its byte-order mark, CR LF lines), and it must name
what the zip holds, say where the settings go and how to start at logon, and
point to the installer."""
import os
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ZipReadme(unittest.TestCase):

    def test_notepad_shows_it_and_it_names_what_the_zip_holds(self):
        with open(os.path.join(ROOT, "resources", "README.txt"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "UTF-8 with its byte-order mark")
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "CR LF line ends only")
        text = data[3:].decode("utf-8")
        for name in ("skyrelay.exe", "zlib1.dll", "upmon.exe", "x64\\skyrelay.exe", "init.ini", "shell:startup",
                     "Рабочая папка", "skyrelay-setup.exe"):
            self.assertIn(name, text)


if __name__ == "__main__":
    unittest.main()
