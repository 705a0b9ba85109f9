"""Which keys sign: the key sets executables trust (their "dunekit-release" line's "keys="), key ids as
minisign names them, the revocations a manifest carries, and the check that the installs of a channel
accept the signing key."""

from __future__ import annotations

import argparse
import base64
import binascii
import re
from pathlib import Path

from .errors import fail
from .site import ReleaseMarker, read_release_marker

ROOT = Path(__file__).resolve().parents[2]


def key_id_of(public_key: str) -> str:
    """A key's id as minisign's comments name it: its 8 id bytes as a little-endian number, in hex."""
    return base64.b64decode(public_key)[2:10][::-1].hex().upper()


def signature_key_id(signature: bytes) -> str | None:
    """The id of the key that made a ".minisig" file, or None for a file that is no signature."""
    try:
        lines = signature.decode("utf-8").splitlines()
        raw = base64.b64decode(lines[1], validate=True) if len(lines) == 4 else b""
    except (UnicodeDecodeError, binascii.Error):
        return None
    return raw[2:10][::-1].hex().upper() if len(raw) == 74 else None


def test_key_file(public_key: str) -> Path | None:
    """The repository's test key file of the key (whose secret is public), if it is one."""
    return next((path for path in sorted((ROOT / "tests" / "keys").glob("*.pub"))
                 if public_key in path.read_text().splitlines()), None)


def revoked_ids(args: argparse.Namespace, published: dict | None) -> list[str]:
    """The ids the new manifest revokes: those the published manifest revokes, and those of --revoke (in
    upper case); fails on one that is no key id."""
    ids = set()
    for text in args.revoke:
        if not re.fullmatch(r"[0-9A-Fa-f]{16}", text):
            fail(f"--revoke {text!r}: a key id of 16 hexadecimal digits, as the .pub file's comment names it")
        ids.add(text.upper())
    earlier = (published or {}).get("revoked_keys", [])
    if isinstance(earlier, list):
        ids |= {text for text in earlier if isinstance(text, str)}
    return sorted(ids)


def check_signing_key(args: argparse.Namespace, live: Path | None, live_version: str | None, own: ReleaseMarker,
                      signing_key: str, revoked: list[str]) -> None:
    """Checks that the installs of the channel accept the signing key: those of the live release (`live`,
    its published executable) trust its key set, so a release that brings a new set is still signed with a
    key of the old one; with no release live, the new executable's own set counts. A revoked key signs
    nothing, and a release whose every key is revoked could never be updated again."""
    signing_id = key_id_of(signing_key)
    if signing_id in revoked:
        fail(f"the key {args.key} (id {signing_id}) is revoked; sign with another key of the set")
    if all(key_id_of(key) in revoked for key in own.keys):
        fail(f"every key {args.executable} trusts is revoked: its installs could never update again")
    live_marker = read_release_marker(live.read_bytes()) if live is not None and live.is_file() else None
    if live_marker is not None:
        trusted, trusted_by = live_marker.keys, f"the live release {live_version}"
    else:
        trusted, trusted_by = own.keys, str(args.executable)
    trusted = [key for key in trusted if key_id_of(key) not in revoked]
    if signing_key not in trusted:
        fail(f"the key {args.key} (id {signing_id}) is not one that {trusted_by} trusts "
             f"({', '.join(key_id_of(key) for key in trusted) or 'none'}): no install of the channel would "
             "accept it")
    moving = "" if signing_key in own.keys else \
        f"; the release moves its installs to the key set {', '.join(key_id_of(key) for key in own.keys)}"
    print(f"publish: signing with key {signing_id}, which {trusted_by} trusts{moving}", flush=True)
