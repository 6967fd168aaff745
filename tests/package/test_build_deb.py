#!/usr/bin/env python3
"""Tests of tools/build-deb.sh, the packer make deb runs, on binaries this
machine already has: it refuses what would make a broken package (a binary
of the wrong architecture, a changelog behind VERSION), and the package it
makes takes its Depends from the binary it was given. Needs no make deb;
skipped (exit code 77) where dpkg's build tools are not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_BINARY = "/bin/true"   # amd64, linked against libc6 alone


def copy_tree(into):
    """The parts build-deb.sh reads, copied so that a case may change them."""
    for part in ("tools/build-deb.sh", "VERSION"):
        os.makedirs(os.path.dirname(os.path.join(into, part)), exist_ok=True)
        shutil.copy(os.path.join(TOP, part), os.path.join(into, part))
    shutil.copytree(os.path.join(TOP, "packaging"), os.path.join(into, "packaging"))


def build(tree, arch, binary):
    out = os.path.join(tree, "out")
    return subprocess.run(["bash", os.path.join(tree, "tools/build-deb.sh"), arch, binary, out,
                           os.path.join(tree, "work")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120), out


class BuildDeb(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="build-deb-")
        self.addCleanup(shutil.rmtree, self.tree)
        copy_tree(self.tree)
        with open(os.path.join(self.tree, "VERSION")) as f:
            self.version = f.read().strip()

    def test_refusals(self):
        # (what is wrong, architecture, binary, VERSION or None, what it says)
        cases = [
            ("an amd64 binary for the arm64 package", "arm64", HOST_BINARY, None, "is not an arm64"),
            ("no binary built", "amd64", "/nonexistent/skyrelayd", None, "no daemon binary"),
            ("an architecture it does not make", "armhf", HOST_BINARY, None, "unknown architecture"),
            ("a changelog with no entry for VERSION", "amd64", HOST_BINARY, "9.9.9", "add a changelog entry"),
        ]
        for what, arch, binary, version, message in cases:
            with self.subTest(what):
                if version:
                    with open(os.path.join(self.tree, "VERSION"), "w") as f:
                        f.write(version + "\n")
                result, out = build(self.tree, arch, binary)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out) and os.listdir(out), "a package was left behind")
                with open(os.path.join(self.tree, "VERSION"), "w") as f:
                    f.write(self.version + "\n")

    def test_depends_follow_the_binary(self):
        # /bin/true needs libc6 and not zlib1g: a Depends written by hand
        # (or copied from another build) would not follow it.
        result, out = build(self.tree, "amd64", HOST_BINARY)
        self.assertEqual(result.returncode, 0, result.stderr)
        deb = os.path.join(out, "skyrelay_%s_amd64.deb" % self.version)
        self.assertEqual(result.stdout.strip(), deb)
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout
        names = [d.split()[0] for d in depends.split(",")]
        self.assertIn("libc6", names)
        self.assertNotIn("zlib1g", names)
        self.assertIn("adduser", names)


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-gencontrol", "dpkg-shlibdeps", "dpkg-parsechangelog", "strip",
                                 "readelf") if not shutil.which(tool)]
    if missing:
        print("skipped: %s missing; make deb-deps installs them" % " ".join(missing))
        raise SystemExit(77)
    # --top, as CTest passes it, is where this file already is.
    args = [a for i, a in enumerate(sys.argv) if a != "--top" and (i == 0 or sys.argv[i - 1] != "--top")]
    unittest.main(argv=args, verbosity=2)
