"""The release key and what is signed and verified with it.

minisign signs; the secret key file stays as it is. A key with a password needs it for every signature, so the
password is read once per command (from --password-file, from --password-fd or, on a terminal, at a prompt)
and handed to each minisign call on its standard input. The secret key is never written anywhere decrypted
(a copy without its password would outlive a killed publish), and the password never stands on a command
line or in the environment, where other users' process lists would show it.
"""

from __future__ import annotations

import base64
import binascii
import getpass
import os
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .errors import fail

ROOT = Path(__file__).resolve().parents[2]
# The repository's throwaway keys: their secrets are public on purpose, so who may read them does not matter.
TEST_KEYS = ROOT / "tests" / "keys"
# "Ed", the key derivation's and the checksum's algorithms, salt, limits, then the encrypted key material.
SECRET_KEY_BYTES = 158
UNENCRYPTED = b"\0\0"  # the key derivation of a key made with minisign -W


@dataclass(frozen=True)
class PasswordSource:
    """Where the key's password comes from when it has one; neither: a prompt on the terminal."""

    file: Path | None = None
    fd: int | None = None


def shared_with_others(path: Path) -> int | None:
    """The file's mode when its group or others may read or write it."""
    mode = stat.S_IMODE(path.stat().st_mode)
    return mode if mode & 0o066 else None


def check_secret_key(key: Path) -> bool:
    """Checks that `key` is a minisign secret key that only its owner can read or write; returns whether it
    has a password."""
    if not key.is_file():
        fail(f"no secret key at {key}")
    mode = shared_with_others(key)
    if mode is not None and key.resolve().parent != TEST_KEYS:
        fail(f"the secret key {key} can be read or written by others (mode {mode:04o}): make it its owner's "
             f"alone (chmod 600 {key}) and consider it seen")
    try:
        lines = key.read_text(encoding="ascii").splitlines()
        blob = base64.b64decode(lines[1], validate=True) if len(lines) >= 2 else b""
    except (UnicodeDecodeError, binascii.Error):
        blob = b""
    if len(blob) != SECRET_KEY_BYTES or not blob.startswith(b"Ed"):
        fail(f"{key} is not a minisign secret key")
    return blob[2:4] != UNENCRYPTED


def check_password_source(key: Path, source: PasswordSource, has_password: bool) -> None:
    """Checks, without reading it, that the password can be had when the key needs one."""
    if source.file is not None:
        if not source.file.is_file():
            fail(f"no password file at {source.file}")
        mode = shared_with_others(source.file)
        if mode is not None:
            fail(f"the password file {source.file} can be read or written by others (mode {mode:04o}): "
                 f"chmod 600 {source.file}")
    if source.fd is not None:
        try:
            os.fstat(source.fd)
        except OSError:
            fail(f"--password-fd {source.fd}: no such open file descriptor")
    if has_password and source.file is None and source.fd is None and not (sys.stdin and sys.stdin.isatty()):
        fail(f"the key {key} has a password and standard input is no terminal to ask it on: pass it with "
             "--password-file FILE or --password-fd N (never on the command line)")


def read_line(fd: int) -> bytes:
    """Bytes up to the first line end or the end of input, whichever comes first: a writer that keeps its
    end open after the password is not waited for."""
    line = bytearray()
    while True:
        chunk = os.read(fd, 1)
        if not chunk or chunk == b"\n":
            return bytes(line.removesuffix(b"\r"))
        line += chunk


def read_password(key: Path, source: PasswordSource) -> bytes:
    if source.file is not None:
        with open(source.file, "rb") as file:
            return read_line(file.fileno())
    if source.fd is not None:
        return read_line(source.fd)
    return getpass.getpass(f"password of the key {key}: ").encode()


class Signer:
    """Signs with one minisign secret key, asking for its password at most once, when first needed."""

    def __init__(self, key: Path, source: PasswordSource, has_password: bool):
        self.key = key
        self.source = source
        self.has_password = has_password
        self._password: bytes | None = None
        self._public_key: str | None = None

    def _minisign(self, arguments: list[str], what: str) -> subprocess.CompletedProcess:
        given = None
        if self.has_password:
            if self._password is None:
                self._password = read_password(self.key, self.source)
            given = self._password + b"\n"
        done = subprocess.run(["minisign", *arguments], input=given,
                              stdin=subprocess.DEVNULL if given is None else None, capture_output=True)
        if done.returncode != 0:
            said = done.stderr.decode(errors="replace")
            if "Wrong password" in said:
                fail(f"the password does not open the key {self.key}")
            fail(f"minisign could not {what}: {said.strip().splitlines()[-1] if said.strip() else 'no reason given'}")
        return done

    def public_key(self) -> str:
        """The base64 line of the key's public half (the first use asks for the password)."""
        if self._public_key is None:
            with tempfile.TemporaryDirectory() as scratch:
                public = Path(scratch) / "key.pub"
                self._minisign(["-R", "-s", str(self.key), "-p", str(public)], f"read the secret key {self.key}")
                self._public_key = next((line for line in public.read_text().splitlines()
                                         if line.startswith("RW")), "")
        return self._public_key

    def sign(self, file: Path, trusted_comment: str, what: str) -> Path:
        """Writes `file`.minisig, prehashed, with the trusted comment."""
        self._minisign(["-S", "-s", str(self.key), "-m", str(file), "-t", trusted_comment], f"sign {what}")
        return file.with_name(file.name + ".minisig")


def verify(public_key: str, file: Path, signature: Path) -> tuple[str | None, str]:
    """The trusted comment of a prehashed signature of `file` by `public_key`, or None and why not."""
    try:
        lines = signature.read_text(encoding="utf-8").splitlines()
        algorithm = base64.b64decode(lines[1], validate=True)[:2] if len(lines) == 4 else b""
    except (UnicodeDecodeError, binascii.Error, OSError):
        algorithm = b""
    if algorithm != b"ED":
        return None, "not a prehashed minisign signature"
    done = subprocess.run(["minisign", "-V", "-H", "-Q", "-P", public_key, "-m", str(file), "-x", str(signature)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        said = done.stderr.strip().splitlines()
        return None, said[-1] if said else "the signature does not verify"
    return done.stdout.rstrip("\n"), ""
