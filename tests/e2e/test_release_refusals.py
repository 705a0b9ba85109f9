"""What scripts/release refuses, each before it builds, asks or writes anything: the rows run the command
with a key and a certificate that have passwords, no terminal to ask them at and (up to the password rows)
no option that gives them, so a refusal that came after the prompt would end with the prompt's message
instead; and the folder the builds would go to is never made."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from harness import ROOT

RELEASE = ROOT / "scripts" / "release"
TEST_KEY = ROOT / "tests" / "keys" / "test.key"
KEY_PASSWORD = "schlüssel nur zum Testen"
CERTIFICATE_PASSWORD = "zertifikat nur zum Testen"
MANIFEST = '{"version": "%s", "date": "2026-12-01", "notes": []}\n'
SITE_LINUX_030 = {"linux/latest.json": MANIFEST % "0.3.0"}
SITE_WINDOWS_020 = {"latest.json": MANIFEST % "0.2.0"}


def tools_without(name: str, folder: Path) -> str:
    """A PATH that finds every tool the release runs but `name`."""
    folder.mkdir()
    for tool in ("cmake", "ninja", "minisign", "zstd", "makensis", "openssl", "x86_64-w64-mingw32-g++-posix",
                 "osslsigncode"):
        found = shutil.which(tool)
        if tool != name and found:
            (folder / tool).symlink_to(found)
    return str(folder)


# name, what the row changes in the arguments (placeholders: {key}, {notes}, {cert}, {scratch}), the site's
# files before, whether PATH lacks a tool, what the command says
ROWS = [
    ("two numbers", {"--version": "0.3"}, {}, None, "three numbers separated by '.'"),
    ("a letter in the version", {"--version": "0.3.0rc1"}, {}, None, "three numbers separated by '.'"),
    ("no notes file", {"--notes": "{scratch}/keine.txt"}, {}, None, "no notes file at"),
    ("notes not UTF-8", {"--notes": "{scratch}/latin1.txt"}, {}, None, "is not UTF-8"),
    ("a base URL with a query", {"--base-url": "https://dunekit.example/?a=1"}, {}, None,
     "without a query or fragment"),
    ("a base URL with a fragment", {"--base-url": "https://dunekit.example/#a"}, {}, None,
     "without a query or fragment"),
    ("a base URL that is no web address", {"--base-url": "ftp://dunekit.example"}, {}, None,
     "an http:// or https:// address"),
    ("a rollout above 100", {"--rollout": "150"}, {}, None, "rollout 150: a percentage 0..100"),
    ("a negative rollout", {"--rollout": "-1"}, {}, None, "rollout -1: a percentage 0..100"),
    ("no key file", {"--key": "{scratch}/fehlt.key"}, {}, None, "no secret key at"),
    ("a key others can read", {"--key": "{scratch}/offen.key"}, {}, None, "can be read or written by others"),
    ("the test key", {"--key": str(TEST_KEY), "--allow-test-key": None}, {}, None, "is the test key"),
    ("no certificate file", {"--windows-certificate": "{scratch}/fehlt.p12"}, {}, None, "no certificate at"),
    ("a time-stamp server without a certificate", {"--windows-certificate": None,
                                                   "--timestamp-url": "http://ts.example"}, {}, None,
     "go with --windows-certificate"),
    ("an older version than the Linux channel's", {}, SITE_LINUX_030, None,
     "version 0.2.0 is not newer than the published 0.3.0 of the linux channel"),
    ("the version the Windows channel has", {}, SITE_WINDOWS_020, None,
     "version 0.2.0 is not newer than the published 0.2.0 of the windows channel"),
    ("a tool missing", {}, {}, "makensis", "missing tools: makensis"),
    # Every input above is fine here: what is left is the passwords.
    ("the key's password with no terminal and no option", {}, {}, None,
     "pass it with --password-file FILE or --password-fd N"),
    ("a wrong key password", {"--password-file": "{scratch}/falsch.txt"}, {}, None,
     "could not read the secret key"),
    ("the certificate's password with no terminal and no option", {"--password-file": "{scratch}/key-password.txt"},
     {}, None, "pass it with --certificate-password-file FILE or --certificate-password-fd N"),
    ("a wrong certificate password", {"--password-file": "{scratch}/key-password.txt",
                                      "--certificate-password-file": "{scratch}/falsch.txt"}, {}, None,
     "does not open as a PKCS#12 certificate with its password"),
]


class ReleaseRefusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = Path(tempfile.mkdtemp(prefix="dunekit-release-refusals-"))
        key = cls.fixtures / "dunekit.key"
        made = subprocess.run(["minisign", "-G", "-p", str(cls.fixtures / "dunekit.pub"), "-s", str(key)],
                              input=f"{KEY_PASSWORD}\n{KEY_PASSWORD}\n", capture_output=True, text=True)
        assert made.returncode == 0, made.stderr
        key.chmod(0o600)
        pem = cls.fixtures / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", str(pem),
                        "-out", str(cls.fixtures / "cert.pem"), "-subj", "/CN=DuneKIT Test"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(pem), "-in", str(cls.fixtures / "cert.pem"),
                        "-out", str(cls.fixtures / "cert.p12"), "-passout", "stdin"],
                       input=CERTIFICATE_PASSWORD + "\n", text=True, check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def run_release(self, scratch: Path, changes: dict, site: dict, missing_tool: str | None):
        for name, text in site.items():
            (scratch / "site" / name).parent.mkdir(parents=True, exist_ok=True)
            (scratch / "site" / name).write_text(text)
        (scratch / "notes.txt").write_text("Neu\n")
        (scratch / "latin1.txt").write_bytes("Größer\n".encode("latin-1"))
        (scratch / "key-password.txt").write_text(KEY_PASSWORD + "\n")
        (scratch / "cert-password.txt").write_text(CERTIFICATE_PASSWORD + "\n")
        (scratch / "falsch.txt").write_text("falsch\n")
        shutil.copyfile(self.fixtures / "dunekit.key", scratch / "offen.key")
        (scratch / "offen.key").chmod(0o644)
        arguments = {"--version": "0.2.0", "--notes": str(scratch / "notes.txt"),
                     "--base-url": "https://dunekit.example", "--key": str(self.fixtures / "dunekit.key"),
                     "--windows-certificate": str(self.fixtures / "cert.p12"),
                     "--builds": str(scratch / "builds"), "--out": str(scratch / "site")}
        arguments.update(changes)
        command = [sys.executable, str(RELEASE)]
        for option, value in arguments.items():
            if option == "--allow-test-key" or value is None:
                continue
            command += [option, value.format(scratch=scratch)]
        env = dict(os.environ)
        if missing_tool:
            env["PATH"] = tools_without(missing_tool, scratch / "bin")
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, cwd=scratch,
                              timeout=120)

    def test_each_refusal_comes_before_any_build_prompt_or_write(self):
        for name, changes, site, missing_tool, message in ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                scratch = Path(scratch)
                done = self.run_release(scratch, changes, site, missing_tool)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stdout, "", "no step began")
                self.assertNotIn("Password", done.stderr, "nothing was asked")
                self.assertFalse((scratch / "builds").exists(), "no build began")
                written = sorted(str(p.relative_to(scratch / "site")) for p in (scratch / "site").rglob("*")
                                 if p.is_file()) if (scratch / "site").exists() else []
                self.assertEqual(written, sorted(site), "the site is as it was")

    def test_a_password_is_taken_from_a_file_or_a_descriptor_never_the_command_line(self):
        """Both ways get past the password to the next check (here: a certificate without its password)."""
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            done = self.run_release(scratch, {"--password-file": "{scratch}/key-password.txt"}, {}, None)
            self.assertIn("pass it with --certificate-password-file", done.stderr, "read from the file")
            reader, writer = os.pipe()
            os.write(writer, f"{KEY_PASSWORD}\n".encode())
            os.close(writer)
            command = [sys.executable, str(RELEASE), "--version", "0.2.0", "--notes", str(scratch / "notes.txt"),
                       "--base-url", "https://dunekit.example", "--key", str(self.fixtures / "dunekit.key"),
                       "--password-fd", str(reader), "--windows-certificate", str(self.fixtures / "cert.p12"),
                       "--builds", str(scratch / "builds"), "--out", str(scratch / "site")]
            try:
                done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      pass_fds=(reader,), timeout=120)
            finally:
                os.close(reader)
            self.assertIn("pass it with --certificate-password-file", done.stderr, "read from the descriptor")
            self.assertFalse((scratch / "builds").exists())
            both = subprocess.run([sys.executable, str(RELEASE), "--version", "0.2.0", "--notes", "n", "--base-url",
                                   "https://a.example", "--key", "k", "--password-file", "p", "--password-fd", "0"],
                                  capture_output=True, text=True)
            self.assertEqual(both.returncode, 2)
            self.assertIn("not allowed with argument", both.stderr)


TEST_PUBLIC_KEY = next(line for line in TEST_KEY.with_suffix(".pub").read_text().splitlines() if line.startswith("RW"))


class ReleasePresets(unittest.TestCase):
    """The presets users' builds come from refuse what would make them unsafe or wrong, at configure."""

    def configure(self, source: Path, build: Path, preset: str, *settings: str) -> subprocess.CompletedProcess:
        return subprocess.run(["cmake", "--preset", preset, "-B", str(build), *settings], cwd=source,
                              capture_output=True, text=True, timeout=240)

    def test_the_release_presets_refuse_the_test_key_defaulted_or_named(self):
        rows = [(preset, given) for preset in ("release", "windows-release") for given in ("defaulted", "named")]
        for preset, given in rows:
            with self.subTest(preset=preset, key=given), tempfile.TemporaryDirectory() as scratch:
                settings = [f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}"] if given == "named" else []
                done = self.configure(ROOT, Path(scratch) / "build", preset, *settings)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn("release signing key", done.stderr)

    def test_the_version_is_given_at_each_configure_and_does_not_stay_in_the_cache(self):
        """With the benchmarks' own switch the release preset takes the test key; the version of one configure
        is gone at the next."""
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch) / "build"
            version_file = build / "generated" / "app_version.cpp"
            done = self.configure(ROOT, build, "release", f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}",
                                  "-DDUNEKIT_ALLOW_TEST_KEY=ON", "-DAPP_VERSION=0.4.0")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn('APP_VERSION = "0.4.0"', version_file.read_text())
            again = subprocess.run(["cmake", "-B", str(build)], cwd=ROOT, capture_output=True, text=True, timeout=240)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertIn('APP_VERSION = "0.1.1"', version_file.read_text())
            self.assertIn("configure with -DAPP_VERSION=<version> for a release", again.stdout)
            refused = self.configure(ROOT, Path(scratch) / "other", "release", "-DAPP_VERSION=0.4.0-rc1",
                                     f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}", "-DDUNEKIT_ALLOW_TEST_KEY=ON")
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("numbers separated by '.' only", refused.stderr)

    def test_a_tree_without_the_pages_npm_packages_says_so_at_configure(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = Path(scratch) / "source"
            files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT, check=True,
                                   capture_output=True).stdout.split(b"\0")
            source.mkdir()
            for name in filter(None, files):
                relative = Path(name.decode())
                if relative.parts[0] == "build" or not (ROOT / relative).is_file():
                    continue
                (source / relative).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / relative, source / relative)
            self.assertFalse((source / "ui" / "node_modules").exists())
            # Only the npm packages are missing: the library sources bootstrap fetched are there.
            (source / "build").mkdir()
            (source / "build" / "windows-deps").symlink_to(ROOT / "build" / "windows-deps")
            done = self.configure(source, source / "build" / "dev", "dev")
            self.assertNotEqual(done.returncode, 0, done.stdout)
            self.assertIn("The page's npm packages are not installed", done.stderr)
            self.assertIn("run scripts/bootstrap", done.stderr)


if __name__ == "__main__":
    unittest.main()
