"""A whole release as scripts/release makes it, for the tests of both platforms: both release builds with the
test key, dunekit.exe, the uninstaller and the installer signed with a certificate made here with openssl,
both channels published into one site for the address a test build asks (127.0.0.1:8765), the archive and
the installer in its download folder.

The release builds are the slowest part of the suite's publishing tests, so scripts/test makes the release
once (`python3 tests/release_site.py build/release-test`, beside the other builds) and hands the folder to
the desktop and the Windows tests in DUNEKIT_RELEASE_SITE, which wait for it to be made; a test run without
it makes its own.

  <folder>/site/             the site (served as it is)
  <folder>/builds/           build/release and build/windows-release of that run
  <folder>/certificate.pem   the certificate that signed the Windows files (to verify them against)
  <folder>/release.txt       what the command printed
"""

from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
RELEASE = ROOT / "scripts" / "release"
TEST_KEY = ROOT / "tests" / "keys" / "test.key"
VERSION = "0.2.0"
BASE_URL = "http://127.0.0.1:8765"  # a test build's built-in update server
NOTES = "Neue Bibliothek\nSchnellerer Start\n"
CERTIFICATE_PASSWORD = "zertifikat nur zum Testen"  # of a throwaway certificate made for this run


def make_certificate(folder: Path) -> Path:
    """A self-signed code-signing certificate and its key as a PKCS#12 file with a password."""
    key, certificate, bundle = folder / "certificate-key.pem", folder / "certificate.pem", folder / "certificate.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7", "-keyout", str(key),
                    "-out", str(certificate), "-subj", "/CN=DuneKIT Test Publisher",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(certificate), "-out", str(bundle),
                    "-passout", "stdin"], input=CERTIFICATE_PASSWORD + "\n", text=True, check=True,
                   capture_output=True)
    key.unlink()
    return bundle


FINISHED = "upload its content to"  # in the command's summary, printed once all is made


def write_whole(file: Path, text: str) -> None:
    """A reader never sees half of it."""
    file.with_name(file.name + ".tmp").write_text(text)
    os.replace(file.with_name(file.name + ".tmp"), file)


def make(folder: Path) -> Path:
    """Runs the release command into `folder` (emptied first); returns it. "release.txt" is written last,
    whatever happens: the tests that wait for the folder wait for it."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    try:
        return _make(folder)
    except Exception as error:
        if not (folder / "release.txt").exists():
            write_whole(folder / "release.txt", f"tests/release_site.py: {error}\n")
        raise


def _make(folder: Path) -> Path:
    bundle = make_certificate(folder)
    notes = folder / "notes.txt"
    notes.write_text(NOTES, encoding="utf-8")
    reader, writer = os.pipe()
    os.write(writer, (CERTIFICATE_PASSWORD + "\n").encode())
    os.close(writer)
    try:
        done = subprocess.run([str(RELEASE), "--version", VERSION, "--notes", str(notes), "--base-url", BASE_URL,
                               "--key", str(TEST_KEY), "--allow-test-key", "--windows-certificate", str(bundle),
                               "--certificate-password-fd", str(reader), "--builds", str(folder / "builds"),
                               "--out", str(folder / "site")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, pass_fds=(reader,))
    finally:
        os.close(reader)
    write_whole(folder / "release.txt", done.stdout + done.stderr)
    if done.returncode != 0:
        raise RuntimeError(f"scripts/release failed:\n{done.stdout}{done.stderr}")
    return folder


@contextlib.contextmanager
def released():
    """The folder of the suite's release (DUNEKIT_RELEASE_SITE), once the suite's build of it has ended; or
    one made for this run and removed after."""
    given = os.environ.get("DUNEKIT_RELEASE_SITE")
    if given:
        folder = Path(given)
        # scripts/test starts the tests that use it while it is still being made beside them; its last
        # file is what the command printed.
        deadline = time.monotonic() + 2400  # a bound for the slowest machine, not a timing
        while not (folder / "release.txt").exists():
            if time.monotonic() > deadline:
                raise RuntimeError(f"no release was made into {folder}")
            time.sleep(2)
        if FINISHED not in (folder / "release.txt").read_text():
            raise RuntimeError(f"the release into {folder} failed:\n{(folder / 'release.txt').read_text()}")
        yield folder
        return
    with tempfile.TemporaryDirectory(prefix="dunekit-release-") as scratch:
        yield make(Path(scratch) / "release")


if __name__ == "__main__":
    made = make(Path(sys.argv[1]).resolve())
    print((made / "release.txt").read_text(), end="")
