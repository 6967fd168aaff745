#!/usr/bin/env python3
"""Tests of skyrelay's Debian packages, as make deb leaves them at the top of
the project: what each .deb says and holds, lintian's verdict, the daemon
inside running on its own architecture (arm64 under qemu), and, as root on
this machine, the amd64 package's life with dpkg: install, upgrade over an
edited setting, remove, purge. The machine is left as it was found.

With no packages built the whole file is skipped (exit code 77, which CTest
reports as skipped), so make test passes before make deb has run.
"""
import argparse
import gzip
import os
import pwd
import re
import grp
import shutil
import subprocess
import sys
import tempfile
import unittest

ARCHES = ("amd64", "arm64")
ELF_MACHINES = {"amd64": "X86-64", "arm64": "AArch64"}
PACKAGE = "skyrelay"
UNIT = "skyrelay.service"
UNIT_PATH = "/lib/systemd/system/" + UNIT
CONFIG_DIR = "/etc/skyrelay"
STATE_DIR = "/var/lib/skyrelay"
WANTS_LINK = "/etc/systemd/system/multi-user.target.wants/" + UNIT

# The settings files the daemon reads, with the lines a new station starts
# with: the receiver on the Pi's USB serial adapter at 3,000,000 baud in
# binary mode, the upstream server left for the owner to set.
SETTINGS = {
    "init.ini": ["/dev/ttyUSB0", "3000000"],
    "BinarComOn.ini": ["1", "0", "0", "60"],
    "initmkp2.ini": ["8888", "127.0.0.1"],
    "point.ini": ["55.972500", "37.414444"],
    "name.ini": ["Station-Alpha"],
    "porog.ini": ["50"],
    "time.ini": ["50"],
    "frequency.ini": ["12000000"],
    "tcpsource.ini": ["0", "127.0.0.1"],
    "server.ini": ["0", "127.0.0.1"],
    "http.ini": ["8737", "0.0.0.0"],   # the status page, on every interface
}

# Where each installed file belongs, and its mode.
FILES = {
    "./usr/sbin/skyrelayd": "-rwxr-xr-x",
    "./lib/systemd/system/skyrelay.service": "-rw-r--r--",
    "./usr/share/man/man8/skyrelayd.8.gz": "-rw-r--r--",
    "./usr/share/doc/skyrelay/copyright": "-rw-r--r--",
    "./usr/share/doc/skyrelay/changelog.Debian.gz": "-rw-r--r--",
    **{"./etc/skyrelay/" + name: "-rw-r--r--" for name in SETTINGS},
}

# Unit settings that must hold: who the daemon runs as, how it starts and
# reloads, and the hardening that must not shut it out of its serial device
# or its sockets.
UNIT_SETTINGS = {
    "Type": "simple",
    "User": "skyrelay",
    "Group": "skyrelay",
    "SupplementaryGroups": "dialout",
    "ExecStart": "/usr/sbin/skyrelayd --config /etc/skyrelay",
    "ExecReload": "/bin/kill -HUP $MAINPID",
    "WorkingDirectory": STATE_DIR,
    "Restart": "on-failure",
    "NoNewPrivileges": "yes",
    "ProtectSystem": "strict",
    "ReadWritePaths": STATE_DIR,
    "ProtectHome": "yes",
    "PrivateTmp": "yes",
    "RestrictAddressFamilies": "AF_INET AF_INET6 AF_UNIX",
    "SystemCallArchitectures": "native",
    "WantedBy": "multi-user.target",
}

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(*args, check=True, timeout=60, **kwargs):
    """Runs a command with no standard input (a dpkg prompt fails rather than
    hangs), its output as text."""
    result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s exited %d\n%s%s" % (" ".join(args), result.returncode,
                                                     result.stdout, result.stderr))
    return result


def version():
    with open(os.path.join(TOP, "VERSION")) as f:
        return f.read().strip()


def deb_path(arch):
    return os.path.join(TOP, "%s_%s_%s.deb" % (PACKAGE, version(), arch))


def field(deb, name):
    return run("dpkg-deb", "-f", deb, name).stdout.strip()


def unit_settings(text):
    """The unit's key=value lines; a key given twice keeps its last value,
    as systemd takes it for the settings checked here."""
    settings = {}
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith(("#", ";", "[")) and "=" in line:
            key, value = line.split("=", 1)
            settings[key.strip()] = value.strip()
    return settings


def installed_status():
    result = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    return result.stdout.strip() if result.returncode == 0 else ""


class PackageFiles(unittest.TestCase):
    """What each package is, says and holds, without installing it."""

    def test_names_and_control_fields(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                deb = deb_path(arch)
                self.assertTrue(os.path.isfile(deb), deb)
                self.assertEqual(field(deb, "Package"), PACKAGE)
                self.assertEqual(field(deb, "Architecture"), arch)
                self.assertEqual(field(deb, "Version").rsplit("-", 1)[0], version())
                for name in ("Maintainer", "Description", "Section", "Priority", "Installed-Size"):
                    self.assertTrue(field(deb, name), name)

    def test_depends_come_from_the_binary(self):
        # libc6, zlib1g and libmicrohttpd12 (the status page's server) with
        # versions only dpkg-shlibdeps writes; adduser for postinst.
        for arch in ARCHES:
            with self.subTest(arch=arch):
                depends = [d.strip() for d in field(deb_path(arch), "Depends").split(",")]
                names = [d.split()[0] for d in depends]
                for lib in ("libc6", "zlib1g", "libmicrohttpd12"):
                    self.assertIn(lib, names)
                    self.assertRegex(depends[names.index(lib)], r"^%s \(>= [^)]+\)$" % lib)
                self.assertIn("adduser", names)
                self.assertFalse(any("${" in d for d in depends), depends)

    def test_files_where_they_belong(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                listing = {}
                for line in run("dpkg-deb", "-c", deb_path(arch)).stdout.splitlines():
                    parts = line.split()
                    listing[parts[5]] = (parts[0], parts[1])
                for path, mode in FILES.items():
                    self.assertIn(path, listing)
                    self.assertEqual(listing[path], (mode, "root/root"), path)
                self.assertIn("./var/lib/skyrelay/", listing)
                settings = sorted(p for p in listing if p.startswith("./etc/") and not p.endswith("/"))
                self.assertEqual(settings, sorted("./etc/skyrelay/" + n for n in SETTINGS))
                # Nothing it should not ship: nothing in /usr/local.
                for path in listing:
                    self.assertFalse(path.startswith("./usr/local"), path)

    def test_every_settings_file_is_a_conffile(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                with tempfile.TemporaryDirectory() as control:
                    run("dpkg-deb", "-e", deb_path(arch), control)
                    with open(os.path.join(control, "conffiles")) as f:
                        conffiles = sorted(f.read().split())
                    self.assertEqual(conffiles, sorted(CONFIG_DIR + "/" + n for n in SETTINGS))
                    for script in ("postinst", "prerm", "postrm"):
                        self.assertTrue(os.access(os.path.join(control, script), os.X_OK), script)
                        run("sh", "-n", os.path.join(control, script))

    def test_default_settings(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", deb_path("amd64"), root)
            for name, lines in SETTINGS.items():
                with self.subTest(file=name):
                    with open(os.path.join(root, "etc/skyrelay", name), "rb") as f:
                        data = f.read()
                    # The daemon reads LF-ended lines; a CR would end up in a
                    # device path or a host name.
                    self.assertNotIn(b"\r", data)
                    self.assertEqual(data.decode().split("\n"), lines + [""])

    def test_architectures_are_the_same_package(self):
        # Both hold the same files but for the binary: an arm64 owner gets
        # the same settings, unit and scripts.
        listings = []
        for arch in ARCHES:
            names = sorted(line.split()[5] for line in run("dpkg-deb", "-c", deb_path(arch)).stdout.splitlines())
            listings.append(names)
        self.assertEqual(listings[0], listings[1])

    def test_daemon_runs_on_its_architecture(self):
        # The binary is the package's architecture and starts: natively for
        # amd64, under qemu for arm64 (with the arm64 libc6 and zlib1g that
        # the package depends on).
        qemu = shutil.which("qemu-aarch64-static") or shutil.which("qemu-aarch64")
        for arch in ARCHES:
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as root:
                run("dpkg-deb", "-x", deb_path(arch), root)
                daemon = os.path.join(root, "usr/sbin/skyrelayd")
                header = run("readelf", "-h", daemon, env={**os.environ, "LC_ALL": "C"}).stdout
                self.assertRegex(header, r"Machine:\s+.*%s" % ELF_MACHINES[arch])
                self.assertNotIn(".debug_info", run("readelf", "-S", daemon).stdout)
                if arch == "arm64":
                    if not qemu:
                        self.fail("qemu-aarch64 is missing: make deb-deps installs qemu-user-static")
                    command = [qemu, daemon, "--version"]
                else:
                    command = [daemon, "--version"]
                self.assertIn(version(), run(*command, timeout=30).stdout)

    def test_unit_settings(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", deb_path("amd64"), root)
            unit = os.path.join(root, UNIT_PATH.lstrip("/"))
            with open(unit) as f:
                text = f.read()
            # systemd's own measure of the sandbox (0 to 100, lower is
            # tighter): the unit scores about 17; an emptied capability
            # bounding set or a lost system call filter takes it past 25.
            # Settings that weigh little there are checked one by one below.
            security = run("systemd-analyze", "security", "--offline=true", "--threshold=25", unit, check=False)
            self.assertEqual(security.returncode, 0, security.stdout[-2000:] + security.stderr)
        settings = unit_settings(text)
        for key, value in UNIT_SETTINGS.items():
            with self.subTest(key=key):
                self.assertEqual(settings.get(key), value)
        # The daemon opens /dev/ttyUSB*, /dev/ttyACM* and /dev/serial/by-id/*
        # through the dialout group: a private /dev would hide them.
        self.assertNotEqual(settings.get("PrivateDevices", "no"), "yes")
        self.assertIn("network-online.target", settings.get("Wants", ""))
        self.assertIn("network-online.target", settings.get("After", ""))
        self.assertGreaterEqual(float(settings.get("RestartSec", "0").rstrip("s")), 1.0)

    def test_man_page_and_changelog(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", deb_path("amd64"), root)
            page = os.path.join(root, "usr/share/man/man8/skyrelayd.8.gz")
            text = run("man", "-l", "--warnings", page, env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
            self.assertEqual(text.stderr, "")
            # Words that man broke at the line's end, whole again.
            shown = re.sub(r"[-\u2010]\n\s+", "", text.stdout).replace("\u2010", "-")
            for option in ("--config", "--lines", "--record", "--play", "--version", "--help",
                           "SIGTERM", "SIGHUP", "/etc/skyrelay"):
                self.assertIn(option, shown)
            with gzip.open(os.path.join(root, "usr/share/doc/skyrelay/changelog.Debian.gz"), "rt") as f:
                self.assertTrue(f.readline().startswith("skyrelay (%s-" % version()))

    def test_lintian_reports_no_error(self):
        result = run("lintian", "--no-tag-display-limit", *[deb_path(a) for a in ARCHES], check=False,
                     timeout=240)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class InstallLifecycle(unittest.TestCase):
    """The amd64 package through dpkg on this machine, in the order an owner
    meets it. The steps build on each other, so they run as one test in
    order; the machine is purged of the package at the end whatever happens."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing with dpkg needs root")
        if installed_status():
            raise unittest.SkipTest("skyrelay is installed here already (%s): not touching it" % installed_status())
        try:
            pwd.getpwnam("skyrelay")
            cls.user_existed = True
        except KeyError:
            cls.user_existed = False

    @classmethod
    def tearDownClass(cls):
        run("dpkg", "--purge", PACKAGE, check=False, timeout=120)
        # The package leaves its system user on purge, as Debian does; the
        # test removes the one it made, to leave the machine as it was.
        if not cls.user_existed:
            run("deluser", "--quiet", "--system", "skyrelay", check=False)
            run("delgroup", "--quiet", "--system", "skyrelay", check=False)

    def dpkg(self, *args):
        run("dpkg", *args, timeout=120)

    def test_install_upgrade_remove_purge(self):
        deb = deb_path("amd64")

        # Install: the user, its folder, the settings as conffiles, the unit
        # enabled (deb-systemd-helper does it without a running systemd).
        self.dpkg("-i", deb)
        self.assertEqual(installed_status(), "install ok installed")
        user = pwd.getpwnam("skyrelay")
        self.assertLess(user.pw_uid, 1000)
        self.assertEqual(user.pw_dir, STATE_DIR)
        self.assertIn(user.pw_shell, ("/usr/sbin/nologin", "/bin/false"))
        self.assertIn("skyrelay", grp.getgrnam("dialout").gr_mem)
        self.assertEqual(grp.getgrgid(user.pw_gid).gr_name, "skyrelay")
        state = os.stat(STATE_DIR)
        self.assertEqual((state.st_uid, state.st_gid), (user.pw_uid, user.pw_gid))
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout.split()
        for name in SETTINGS:
            path = os.path.join(CONFIG_DIR, name)
            self.assertTrue(os.path.isfile(path), path)
            self.assertIn(path, conffiles)
        self.assertTrue(os.path.isfile(UNIT_PATH))
        self.assertEqual(os.path.realpath(WANTS_LINK), os.path.realpath(UNIT_PATH))

        # The installed unit as systemd reads it, binary and user in place.
        verify = run("systemd-analyze", "verify", UNIT_PATH, check=False, timeout=60)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertNotIn(UNIT, verify.stderr)

        # Upgrade over an owner's edit: the edit stays, no prompt (stdin is
        # closed: a prompt would fail the install).
        upstream = os.path.join(CONFIG_DIR, "initmkp2.ini")
        with open(upstream, "w") as f:
            f.write("30104\nmlat.example.org\n")
        self.dpkg("-i", deb)
        with open(upstream) as f:
            self.assertEqual(f.read(), "30104\nmlat.example.org\n")
        self.assertFalse(os.path.exists(upstream + ".dpkg-dist"))
        self.assertEqual(os.path.realpath(WANTS_LINK), os.path.realpath(UNIT_PATH))

        # An owner's disable is kept across an upgrade.
        run("systemctl", "disable", UNIT)
        self.assertFalse(os.path.lexists(WANTS_LINK))
        self.dpkg("-i", deb)
        self.assertFalse(os.path.lexists(WANTS_LINK))
        run("systemctl", "enable", UNIT)

        # Remove: the program goes, the settings (with the edit) stay.
        with open(os.path.join(STATE_DIR, "record.txt"), "w") as f:
            f.write("a record the owner made\n")
        self.dpkg("-r", PACKAGE)
        self.assertEqual(installed_status(), "deinstall ok config-files")
        self.assertFalse(os.path.exists("/usr/sbin/skyrelayd"))
        self.assertFalse(os.path.exists(UNIT_PATH))
        with open(upstream) as f:
            self.assertEqual(f.read(), "30104\nmlat.example.org\n")
        for name in SETTINGS:
            self.assertTrue(os.path.isfile(os.path.join(CONFIG_DIR, name)), name)

        # Purge: settings, working folder and service links all go; the
        # system user stays.
        self.dpkg("-P", PACKAGE)
        self.assertIn(installed_status(), ("", "unknown ok not-installed"))
        for path in (CONFIG_DIR, STATE_DIR, WANTS_LINK, "/etc/systemd/system/" + UNIT):
            self.assertFalse(os.path.lexists(path), path)
        self.assertEqual(pwd.getpwnam("skyrelay").pw_dir, STATE_DIR)

        # A new install after purge starts afresh, with the defaults.
        self.dpkg("-i", deb)
        with open(upstream) as f:
            self.assertEqual(f.read(), "8888\n127.0.0.1\n")
        self.assertEqual(os.path.realpath(WANTS_LINK), os.path.realpath(UNIT_PATH))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--top", help="the project's top folder, where make deb leaves the packages")
    args, rest = parser.parse_known_args()
    global TOP
    if args.top:
        TOP = os.path.abspath(args.top)
    present = [arch for arch in ARCHES if os.path.isfile(deb_path(arch))]
    if not present:
        print("skipped: no skyrelay_%s_{amd64,arm64}.deb in %s; make deb builds them" % (version(), TOP))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
