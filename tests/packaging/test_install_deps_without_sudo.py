"""scripts/install-deps.sh run by a plain user on a Debian without sudo (the
usual case when the installer set a root password): when packages are
missing it stops at once and names the command to run as root, with every
missing package in it, rather than failing on "sudo: command not found"; when
nothing is missing it needs no root at all.

The machine under test has every package, so a stand-in dpkg-query plays the
machine that lacks them (or has them), and a stand-in apt-get records any
call (there must be none). Everything else is the real system's, minus sudo.
"""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("VORLIN_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(SOURCE, "scripts", "install-deps.sh")


def package_list(name):
    """The packages of the array `name` in the script."""
    with open(SCRIPT, encoding="utf-8") as f:
        text = f.read()
    body = re.search(rf"^{name}=\(\n(.*?)^\)", text, re.S | re.M).group(1)
    return [w for line in body.splitlines() for w in line.split("#")[0].split()]


def write_program(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class WithoutSudo(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorlin-deps-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        scripts = os.path.join(self.root, "scripts")
        os.makedirs(scripts)
        for name in ("install-deps.sh", "node-env.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), scripts)
        # PATH: the system's programs without sudo, and the stand-ins.
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        for folder in ("/usr/local/bin", "/usr/bin", "/bin"):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                target = os.path.join(self.bin, name)
                if name == "sudo" or os.path.lexists(target):
                    continue
                os.symlink(os.path.join(folder, name), target)
        self.apt_log = os.path.join(self.root, "apt-calls")
        for name in ("apt-get", "apt"):
            stand_in = os.path.join(self.bin, name)
            if os.path.lexists(stand_in):
                os.unlink(stand_in)
            write_program(stand_in, f'echo "$0 $*" >> {self.apt_log}\nexit 100')
        # Node of the page build, new enough, so the script needs nothing of the network.
        self.tools = os.path.join(self.root, "tools")
        os.makedirs(os.path.join(self.tools, "node", "bin"))
        write_program(os.path.join(self.tools, "node", "bin", "node"), "echo v22.24.0")
        write_program(os.path.join(self.tools, "node", "bin", "npm"), "exit 0")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        for d in (self.root, scripts, self.bin, self.tools, self.home):
            os.chmod(d, 0o777 if d == self.home else 0o755)

    def machine_has_packages(self, installed):
        stand_in = os.path.join(self.bin, "dpkg-query")
        if os.path.lexists(stand_in):
            os.unlink(stand_in)
        write_program(stand_in, "printf 'install ok installed'" if installed else "exit 1")

    def run_as_plain_user(self, *args):
        env = {"PATH": self.bin, "HOME": self.home, "LANG": "C.UTF-8", "VORLIN_TOOLS_DIR": self.tools}
        command = ["bash", os.path.join(self.root, "scripts", "install-deps.sh"), *args]
        if os.getuid() == 0:
            # nobody: no root, no group of root's, no sudo on PATH.
            command = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
        started = time.monotonic()
        run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60, cwd=self.home)
        return run, time.monotonic() - started

    def apt_calls(self):
        try:
            with open(self.apt_log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_missing_packages_stop_it_with_the_command_to_run_as_root(self):
        self.machine_has_packages(False)
        build = package_list("PACKAGES")
        tests = package_list("TEST_PACKAGES")
        self.assertIn("ffmpeg", build)
        self.assertIn("desktop-file-utils", tests)
        for args, wanted, not_wanted in [((), build, tests), (("--tests",), build + tests, [])]:
            with self.subTest(args=args):
                run, seconds = self.run_as_plain_user(*args)
                said = run.stdout + run.stderr
                self.assertNotEqual(run.returncode, 0, said)
                self.assertLess(seconds, 10, said)
                self.assertNotIn("command not found", said)
                self.assertIn("as root", said)
                command = re.search(r"^\s*apt-get update && apt-get install --no-install-recommends (.*)$", run.stderr,
                                    re.M)
                self.assertIsNotNone(command, said)
                named = command.group(1).split()
                self.assertEqual(sorted(named), sorted(set(wanted)))
                for p in not_wanted:
                    self.assertNotIn(p, named)
                self.assertEqual(self.apt_calls(), "", "apt was called")

    def test_nothing_missing_needs_no_root(self):
        self.machine_has_packages(True)
        for args in [(), ("--tests",)]:
            with self.subTest(args=args):
                run, _ = self.run_as_plain_user(*args)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn("root", run.stdout + run.stderr)
                self.assertEqual(self.apt_calls(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
