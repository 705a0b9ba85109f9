"""The site's layout as launchers read it, and how publishing changes it safely.

One publish at a time per site: each holds a lock on the site folder itself (flock, released by the kernel
when the process ends however it ends, and no file left behind). Everything is made in a scratch folder
beside the site (never inside it: whatever lies in the site is uploaded and served) and moved in by renames
on the same file system. The manifest moves last, so a killed publish leaves the served files as they were
or as the new release has them:
- the release's own folder first: no manifest names it yet;
- then the manifest at the address launchers ask ("update/load/", a folder of its own holding the manifest
  and its signature) is swapped with the staged folder in one step (renameat2 RENAME_EXCHANGE, as every
  file that is replaced), so that no launcher can find a manifest beside another one's signature;
- then "latest.json" and its signature, the folder's record of the release. Two names cannot change in one
  step there: the staged manifest is kept as a journal beside the site until both have moved, and the next
  publish into the site finishes a journal left by a killed one before it does anything else.
"""

from __future__ import annotations

import contextlib
import ctypes
import errno
import fcntl
import json
import os
import re
import shutil
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

from .errors import fail

MANIFEST_ALIAS = Path("update") / "load" / "lastversion"
# A launcher reads at most this much of a manifest (src/update/config.hpp, kLocalFileLimit).
MANIFEST_LIMIT = 10 * 1024 * 1024
# A launcher refuses a manifest published further ahead of its clock than this.
CLOCK_TOLERANCE = 24 * 60 * 60


@dataclass(frozen=True)
class Channel:
    """Where a platform's releases lie on the site: a folder (and the same path in addresses) and the name
    of the release file, as the launcher of that platform asks for them."""

    name: str  # as the executable's "dunekit-release" line and the manifest's signature name it
    folder: str  # below the site, "" for the site itself
    file: str


CHANNELS = {
    "windows": Channel("windows-x86_64", "", "dunekit.exe"),
    "linux": Channel("linux-x86_64", "linux", "dunekit"),
}


def channel_folder(site: Path, channel: Channel) -> Path:
    return site / channel.folder if channel.folder else site


@dataclass(frozen=True)
class ReleaseMarker:
    """The executable's "dunekit-release" line; older builds carry no base URL and no key set (their set is
    the release key alone)."""

    version: str
    key: str
    channel: str
    base_url: str | None
    keys: list[str]


def read_release_marker(data: bytes) -> ReleaseMarker | None:
    found = re.search(rb"dunekit-release version=([0-9A-Za-z.+-]+) ?key=(RW[A-Za-z0-9+/]+=*) channel=([0-9a-z_-]+)"
                      rb"(?: base_url=([^\s\0]+))?(?: keys=(RW[A-Za-z0-9+/=,]+))?\n", data)
    if not found:
        return None
    key = found.group(2).decode()
    return ReleaseMarker(found.group(1).decode(), key, found.group(3).decode(),
                         found.group(4).decode() if found.group(4) else None,
                         found.group(5).decode().split(",") if found.group(5) else [key])


def version_numbers(text: str) -> list[int]:
    """The runs of ASCII digits as numbers, compared as the launcher compares versions."""
    return [int(run) for run in re.findall(r"[0-9]+", text)]


def is_newer(candidate: str, published: str) -> bool:
    a, b = version_numbers(candidate), version_numbers(published)
    length = max(len(a), len(b))
    a, b = a + [0] * (length - len(a)), b + [0] * (length - len(b))
    return a > b


def signed_time(signature: Path) -> int | None:
    """The publishing time in a manifest signature's trusted comment (not verified: for ordering only)."""
    if not signature.is_file():
        return None
    found = re.search(r"^trusted comment: manifest \S+ \S+ ([0-9]+)\s*$", signature.read_text(errors="replace"),
                      re.MULTILINE)
    return int(found.group(1)) if found else None


def last_publishing_time(out: Path) -> int | None:
    """The latest publishing time that the channel's manifest signatures name."""
    times = [signed_time(out / "latest.json.minisig"), signed_time(out / f"{MANIFEST_ALIAS}.minisig")]
    return max((found for found in times if found is not None), default=None)


def utc(seconds: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def next_publishing_time(out: Path) -> int:
    """The time the next manifest of the channel is signed with: this machine's clock, but at least a second
    after the channel's last one, so that it replaces that one in every launcher. Refused when it would lie
    more than a day ahead of the clock, where every launcher with a right clock refuses it."""
    now = int(time.time())
    last = last_publishing_time(out)
    published = max(now, last + 1 if last is not None else 0)
    if published > now + CLOCK_TOLERANCE:
        fail(f"{out}'s manifest was published at {utc(last)}, more than a day ahead of this machine's clock "
             f"({utc(now)}), and a new one would have to be later still, which launchers with a right clock "
             f"refuse. If this machine's clock is behind, set it right. If that time is wrong (published from a "
             f"clock that ran ahead; launchers with a right clock never took it), remove "
             f"{out / 'latest.json.minisig'} and {out / MANIFEST_ALIAS}.minisig and publish again: the manifest "
             "is then signed with this machine's time")
    return published


@contextlib.contextmanager
def site_lock(site: Path) -> Iterator[None]:
    """Holds the site's publishing lock; makes the site folder when there is none yet, and removes it
    again when the command ends without having written anything into it."""
    made = not site.exists()
    if made:
        site.mkdir(parents=True)
    if not site.is_dir():
        fail(f"{site} is not a folder")
    handle = os.open(site, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            fail(f"another publish is writing into {site}; wait for it to end (one publish at a time per site)")
        yield
    finally:
        os.close(handle)
        if made:
            with contextlib.suppress(OSError):
                site.rmdir()  # only when still empty


def scratch_prefix(site: Path) -> str:
    return f".{site.resolve().name}.publish-"


@contextlib.contextmanager
def scratch_beside(site: Path) -> Iterator[Path]:
    """A scratch folder beside the site, on its file system (so that its files move in one step), removed
    at the end whatever happens short of a kill; a killed one's is removed by the next publish."""
    scratch = Path(tempfile.mkdtemp(prefix=scratch_prefix(site), dir=site.resolve().parent))
    try:
        yield scratch
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
_RENAME_NOREPLACE = 1
_RENAME_EXCHANGE = 2


def move(source: Path, target: Path) -> None:
    """Puts `source` at `target` in one step: swapped with what lies there (which then lies at `source`,
    in the scratch folder), else renamed to the free name. A file or folder that is replaced is never
    written over where it lies, so a server that is sending it sends it whole. Every move into, within or
    out of the site goes through here, one renameat2 call each, so a test can stop publishing at any one."""
    flags = _RENAME_EXCHANGE if os.path.lexists(target) else _RENAME_NOREPLACE
    if _libc.renameat2(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(target), flags) == 0:
        return
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        fail(f"the file system of {target} cannot swap two files in one step (renameat2, {os.strerror(code)}): "
             "publish on a local Linux file system and upload from there")
    if code == errno.EXDEV:
        fail(f"{source} and {target} lie on two file systems (is the site a mount point?): publish into a "
             "folder inside it, so that the scratch folder beside the site is on the same file system")
    raise OSError(code, os.strerror(code), str(source), None, str(target))


def remove_out_of_site(path: Path, scratch: Path) -> None:
    """Moves `path` out of the site into the scratch folder (one step) and removes it there."""
    aside = Path(tempfile.mkdtemp(prefix="removed-", dir=scratch))
    move(path, aside / path.name)
    shutil.rmtree(aside)


@dataclass(frozen=True)
class StagedManifest:
    """A manifest and its signature made in a scratch folder, for one channel folder of the site."""

    folder: Path  # holds "manifest.json" and "manifest.json.minisig"
    channel_folder: str  # the channel's folder below the site, "" for the site itself
    published: int

    @property
    def text(self) -> bytes:
        return (self.folder / "manifest.json").read_bytes()


def _journal(staged: StagedManifest, scratch: Path) -> Path:
    """Keeps the staged manifest in the scratch folder as the record of the moves to come; renamed into
    place whole, so that a journal is either complete or not there."""
    (staged.folder / "journal.json").write_text(json.dumps({"channel_folder": staged.channel_folder,
                                                            "published": staged.published}))
    journal = scratch / "journal"
    move(staged.folder, journal)
    return journal


def _install_journal(site: Path, journal: Path, scratch: Path) -> None:
    """Moves the journal's manifest to both of the channel's addresses, each with its signature: first the
    launchers' address, in one step, then latest.json."""
    record = json.loads((journal / "journal.json").read_text())
    out = site / record["channel_folder"] if record["channel_folder"] else site
    manifest, signature = journal / "manifest.json", journal / "manifest.json.minisig"
    load = scratch / "load"
    load.mkdir()
    shutil.copyfile(manifest, load / MANIFEST_ALIAS.name)
    shutil.copyfile(signature, load / f"{MANIFEST_ALIAS.name}.minisig")
    latest = scratch / "latest"
    latest.mkdir()
    shutil.copyfile(manifest, latest / "latest.json")
    shutil.copyfile(signature, latest / "latest.json.minisig")

    served_load = out / MANIFEST_ALIAS.parent
    served_load.parent.mkdir(parents=True, exist_ok=True)
    move(load, served_load)
    # The signature before the manifest: a publish that reads the folder finds the new time at once.
    move(latest / "latest.json.minisig", out / "latest.json.minisig")
    move(latest / "latest.json", out / "latest.json")


def install_manifest(site: Path, staged: StagedManifest, scratch: Path) -> None:
    _install_journal(site, _journal(staged, scratch), scratch)


def _installed(out: Path, journal: Path) -> bool:
    """Whether both of the channel's addresses already hold the journal's manifest and signature."""
    wanted = [(journal / "manifest.json").read_bytes(), (journal / "manifest.json.minisig").read_bytes()]
    for manifest in (out / MANIFEST_ALIAS, out / "latest.json"):
        signature = manifest.with_name(manifest.name + ".minisig")
        if not (manifest.is_file() and signature.is_file()) or \
                [manifest.read_bytes(), signature.read_bytes()] != wanted:
            return False
    return True


def finish_interrupted(site: Path) -> None:
    """Finishes the manifest moves of a publish into `site` that was killed, from its journal, and removes
    the scratch folders that killed publishes left beside the site. Called under the site's lock: no other
    publish into the site is running, so every scratch folder of the site's is a leftover."""
    parent = site.resolve().parent
    for left in sorted(parent.glob(scratch_prefix(site) + "*")):
        journal = left / "journal"
        if (journal / "journal.json").is_file():
            record = json.loads((journal / "journal.json").read_text())
            out = site / record["channel_folder"] if record["channel_folder"] else site
            last = last_publishing_time(out)
            if (last is None or record["published"] >= last) and not _installed(out, journal):
                with scratch_beside(site) as scratch:
                    shutil.copytree(journal, scratch / "journal")
                    _install_journal(site, scratch / "journal", scratch)
                print(f"finished the manifest moves of a publish that was stopped: {out / 'latest.json'}",
                      flush=True)
        shutil.rmtree(left, ignore_errors=True)
