"""`scripts/publish status`: what a site serves, read as a launcher reads it, and every fault in it.

Per channel: the manifest at the launchers' address and its signature (key, channel, publishing time), the
same manifest as latest.json, the executable (size, signature, its "dunekit-release" line), the compressed
file and every patch (size, base hash, and that each decodes to the executable). Exit status 1 on any fault.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

from .signing import verify
from .keys import key_id_of, signature_key_id
from .site import CHANNELS, CLOCK_TOLERANCE, MANIFEST_ALIAS, MANIFEST_LIMIT, Channel, read_release_marker, utc

SIGNATURE_LIMIT = 16 * 1024


class Site:
    """A site folder or a site's address, read file by file below the site."""

    def __init__(self, where: str):
        self.is_url = where.startswith(("http://", "https://"))
        self.where = where.rstrip("/") if self.is_url else where
        self.folder = None if self.is_url else Path(where)

    def address(self, path: str) -> str:
        return f"{self.where}/{path}" if self.is_url else str(self.folder / path)

    def get(self, path: str, limit: int) -> tuple[bytes | None, str]:
        """The file's bytes, or None and why not."""
        if self.is_url:
            return get_url(self.address(path), limit)
        file = self.folder / path
        if not file.is_file():
            return None, "missing"
        if file.stat().st_size > limit:
            return None, f"larger than {limit:,} bytes"
        return file.read_bytes(), ""


def get_url(url: str, limit: int) -> tuple[bytes | None, str]:
    request = urllib.request.Request(url, headers={"Accept-Encoding": "identity", "User-Agent": "dunekit-status"})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            body = answer.read(limit + 1)
    except urllib.error.HTTPError as error:
        return None, "missing" if error.code == 404 else f"HTTP status {error.code}"
    except (urllib.error.URLError, OSError) as error:
        return None, f"not fetched: {getattr(error, 'reason', error)}"
    if len(body) > limit:
        return None, f"larger than {limit:,} bytes"
    return body, ""


class Report:
    def __init__(self):
        self.faults = 0

    def line(self, text: str) -> None:
        print(f"  {text}", flush=True)

    def fault(self, text: str) -> None:
        self.faults += 1
        print(f"  FAULT: {text}", flush=True)


class ChannelCheck:
    """The checks of one channel, with a scratch folder for minisign and zstd to read files from."""

    def __init__(self, site: Site, channel: Channel, public_keys: list[str], given: bool, scratch: Path,
                 report: Report):
        # The keys a signature of the channel may be made with: those given, or else those the published
        # executables trust (the release's own set, and the sets of the releases its patches start from, whose
        # installs take it); less the ids the manifest revokes.
        self.site, self.channel, self.keys, self.given = site, channel, list(public_keys), given
        self.revoked: set[str] = set()
        self.manifest_key_id: str | None = None
        self.scratch, self.report = scratch, report
        self.prefix = f"{channel.folder}/" if channel.folder else ""

    def file(self, name: str, data: bytes) -> Path:
        path = self.scratch / name
        path.write_bytes(data)
        return path

    def signed(self, name: str, data: bytes, signature: bytes, what: str) -> str | None:
        """The trusted comment when `signature` verifies `data` with the key of the set it names; a fault
        otherwise."""
        key_id = signature_key_id(signature)
        key = next((key for key in self.keys if key_id_of(key) == key_id), None)
        if key_id is not None and key_id in self.revoked:
            self.report.fault(f"{what}: signed with key {key_id}, which the manifest revokes")
            return None
        if key is None:
            self.report.fault(f"{what}: signature refused (" + (f"signed with key {key_id}, which " if key_id else
                              "no signature that ") + f"no key of {', '.join(map(key_id_of, self.keys))} made)")
            return None
        comment, why = verify(key, self.file(name, data), self.file(name + ".minisig", signature))
        if comment is None:
            self.report.fault(f"{what}: signature refused ({why})")
        return comment

    def manifest_signature(self, path: str, body: bytes) -> int | None:
        signature, why = self.site.get(path + ".minisig", SIGNATURE_LIMIT)
        if signature is None:
            self.report.fault(f"{path}.minisig: {why}")
            return None
        comment = self.signed("manifest", body, signature, path)
        if comment is None:
            return None
        self.manifest_key_id = signature_key_id(signature)
        fields = comment.split(" ")
        if len(fields) != 4 or fields[:2] != ["manifest", "dunekit"] or not fields[3].isdigit():
            self.report.fault(f"{path}: signed as {comment!r}, not as a manifest")
            return None
        if fields[2] != self.channel.name:
            self.report.fault(f"{path}: a manifest of {fields[2]}, not of {self.channel.name}: launchers refuse it")
            return None
        published = int(fields[3])
        if published > time.time() + CLOCK_TOLERANCE:
            self.report.fault(f"{path}: published at {utc(published)}, more than a day ahead of this clock: "
                              "launchers with a right clock refuse it")
        return published

    def below_site(self, url: str, channel_url: str, what: str) -> str | None:
        """The path below the site of one of the manifest's addresses."""
        if not isinstance(url, str) or not url.startswith(channel_url + "/"):
            self.report.fault(f"{what} {url!r} does not lie below {channel_url}/")
            return None
        return self.prefix + url.removeprefix(channel_url + "/")

    def fetch(self, url: str, channel_url: str, limit: int, what: str) -> bytes | None:
        """One of the manifest's files, read from the site (the manifest's own base address stands for the
        site's: a base that differs is a fault of its own)."""
        path = self.below_site(url, channel_url, what)
        if path is None:
            return None
        data, why = self.site.get(path, limit)
        if data is None:
            self.report.fault(f"{what} {url}: {why}")
        return data

    def decodes_to(self, name: str, data: bytes, release: bytes, base: bytes | None = None) -> bool:
        arguments = ["zstd", "-d", "-q", "-c", "--long=31", str(self.file(name, data))]
        if base is not None:
            arguments.insert(1, f"--patch-from={self.file(name + '.base', base)}")
        done = subprocess.run(arguments, capture_output=True)
        return done.returncode == 0 and done.stdout == release

    def run(self) -> bool:
        """Checks the channel; False when it is not published at all."""
        channel, report = self.channel, self.report
        path = self.prefix + str(MANIFEST_ALIAS)
        body, why = self.site.get(path, MANIFEST_LIMIT)
        if body is None:
            if why == "missing":
                print(f"{channel.name}: not published ({self.site.address(path)} is missing)")
                return False
            print(f"{channel.name}: {self.site.address(path)}")
            report.fault(f"{path}: {why}")
            return True
        print(f"{channel.name}: {self.site.address(path)}")
        # With the key known (given, or named by another channel's executable) the signature comes first:
        # a launcher reads nothing of a manifest whose signature it refuses.
        # With the keys known (given, or trusted by another channel's executables and naming this signature's
        # key) the signature comes first: a launcher reads nothing of a manifest whose signature it refuses.
        given_keys = self.given or (bool(self.keys) and self.signed_with_a_known_key(path))
        if not given_keys:
            self.keys = []
        published = self.manifest_signature(path, body) if given_keys else None
        if given_keys and published is None:
            return True
        try:
            manifest = json.loads(body.decode("utf-8"))
            if not isinstance(manifest, dict) or not isinstance(manifest.get("version"), str):
                raise ValueError("no version")
        except (ValueError, UnicodeDecodeError) as error:
            report.fault(f"{path} is no manifest ({error})")
            return True
        version = manifest["version"]
        download_url = manifest.get("download_url")
        suffix = f"/version/{version}/{channel.file}"
        if not isinstance(download_url, str) or not download_url.endswith(suffix):
            report.fault(f"download_url {download_url!r} does not end in {suffix}")
            return True
        channel_url = download_url.removesuffix(suffix)
        if self.site.is_url:
            expected = f"{self.site.where}/{channel.folder}".rstrip("/")
            if channel_url != expected:
                report.fault(f"the manifest's addresses lie at {channel_url}/, not at the site's {expected}/: "
                             "launchers would fetch the release from there")

        size = manifest.get("size")
        release = self.fetch(download_url, channel_url, size if isinstance(size, int) and size > 0
                             else MANIFEST_LIMIT * 100, f"{channel.file}")
        marker = read_release_marker(release) if release is not None else None
        revoked = manifest.get("revoked_keys", [])
        self.revoked = {key for key in revoked if isinstance(key, str)} if isinstance(revoked, list) else set()
        if not given_keys:
            if marker is None:
                report.fault("no public key: give --public-key (the published executable names none)")
                return True
            self.keys = self.published_key_sets(marker, manifest, channel_url)
            report.line(f"keys {', '.join(map(key_id_of, self.keys))} (from the published executables' "
                        "dunekit-release lines)")
            published = self.manifest_signature(path, body)
        if self.manifest_key_id is not None and self.manifest_key_id in self.revoked:
            report.fault(f"{path}: revokes the key {self.manifest_key_id} it is signed with: launchers refuse it")
        if self.revoked:
            report.line(f"revoked keys: {', '.join(sorted(self.revoked))}")
        rollout = manifest.get("rollout")
        if rollout is not None and (not isinstance(rollout, int) or isinstance(rollout, bool)
                                    or not 0 <= rollout <= 100):
            report.fault(f"rollout {rollout!r} is not an integer 0..100: launchers hold the release back")
        report.line(f"version {version}, rollout {'all' if rollout is None else f'{rollout} %'}, published "
                    f"{utc(published) if published is not None else '?'}, date {manifest.get('date', '?')}")
        latest_path = self.prefix + "latest.json"
        latest, why = self.site.get(latest_path, MANIFEST_LIMIT)
        if latest is None:
            report.fault(f"{latest_path}: {why}")
        elif latest != body:
            report.fault(f"{latest_path} differs from {path} (an interrupted publish or upload?)")
        else:
            self.manifest_signature(latest_path, latest)

        if release is None:
            return True
        if not isinstance(size, int) or size != len(release):
            report.fault(f"{channel.file} is {len(release):,} bytes, the manifest says {size!r}")
        if marker is None or marker.version != version or marker.channel != channel.name:
            report.fault(f"{channel.file}'s dunekit-release line does not name version {version} of "
                         f"{channel.name}" + (f" ({marker.version}, {marker.channel})" if marker else ""))
        signature = self.fetch(download_url + ".minisig", channel_url, SIGNATURE_LIMIT, f"{channel.file}.minisig")
        if signature is not None:
            comment = self.signed(channel.file, release, signature, channel.file)
            if comment is not None and comment != f"version:{version}":
                report.fault(f"{channel.file}: signed as {comment!r}, not as version:{version}")
        report.line(f"{channel.file}: {len(release):,} bytes" + (", signature verifies" if signature else ""))

        compressed = manifest.get("compressed")
        if compressed is not None:
            stated = compressed.get("size") if isinstance(compressed, dict) else None
            data = self.fetch(compressed.get("url") if isinstance(compressed, dict) else None, channel_url,
                              stated if isinstance(stated, int) and stated > 0 else len(release) * 2,
                              "compressed file")
            if data is not None:
                if compressed.get("size") != len(data):
                    report.fault(f"compressed file is {len(data):,} bytes, the manifest says {compressed.get('size')!r}")
                if not self.decodes_to("compressed.zst", data, release):
                    report.fault("compressed file does not decode to the release")
                report.line(f"compressed: {len(data):,} bytes")
        for entry in manifest.get("patches", []):
            self.patch(entry, release, version, channel_url)
        return True

    def signed_with_a_known_key(self, path: str) -> bool:
        signature, _ = self.site.get(path + ".minisig", SIGNATURE_LIMIT)
        key_id = signature_key_id(signature) if signature is not None else None
        return key_id is not None and key_id in map(key_id_of, self.keys)

    def published_key_sets(self, marker, manifest: dict, channel_url: str) -> list[str]:
        """The keys of the release's own set and of the sets of the releases its patches start from."""
        keys = list(marker.keys)
        for entry in manifest.get("patches", []):
            base = entry.get("base_version") if isinstance(entry, dict) else None
            if not isinstance(base, str):
                continue
            base_file, _ = self.site.get(f"{self.prefix}version/{base}/{self.channel.file}", MANIFEST_LIMIT * 100)
            base_marker = read_release_marker(base_file) if base_file is not None else None
            keys += [key for key in (base_marker.keys if base_marker else []) if key not in keys]
        return keys

    def patch(self, entry: dict, release: bytes, version: str, channel_url: str) -> None:
        report = self.report
        base = entry.get("base_version") if isinstance(entry, dict) else None
        if not isinstance(base, str):
            report.fault(f"a patch without its base version: {entry!r}")
            return
        what = f"patch from {base}"
        stated = entry.get("size")
        data = self.fetch(entry.get("url"), channel_url,
                          stated if isinstance(stated, int) and stated > 0 else len(release) * 2, what)
        base_file = self.fetch(f"{channel_url}/version/{base}/{self.channel.file}", channel_url, MANIFEST_LIMIT * 100,
                               f"{what}: its base")
        if data is None or base_file is None:
            return
        good = True
        if entry.get("size") != len(data):
            report.fault(f"{what} is {len(data):,} bytes, the manifest says {entry.get('size')!r}")
            good = False
        if entry.get("base_sha256") != hashlib.sha256(base_file).hexdigest():
            report.fault(f"{what}: the published {base} is not the base the manifest names (SHA-256)")
            good = False
        elif not self.decodes_to("patch.zst", data, release, base_file):
            report.fault(f"{what} does not decode to {version}")
            good = False
        if good:
            report.line(f"{what}: {len(data):,} bytes, decodes to {version}")


def public_key_option(given: str | None) -> str | None:
    if given is None:
        return None
    path = Path(given)
    if not given.startswith("RW") and path.is_file():
        return next((line for line in path.read_text().splitlines() if line.startswith("RW")), "")
    return given


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="scripts/publish status",
        description="Reads a site as a launcher would and verifies every signature, size and patch in it.")
    parser.add_argument("site", metavar="SITE_DIR_OR_URL", help="the site folder, or the address it is served at")
    parser.add_argument("--public-key", metavar="RW...|FILE", action="append", default=[],
                        help="a key's public line or its .pub file, repeatable for a key set (default: the keys "
                             "the published executables' dunekit-release lines name)")
    args = parser.parse_args(argv)
    site = Site(args.site)
    if site.folder is not None and not site.folder.is_dir():
        print(f"publish: no site folder at {args.site}")
        return 1
    report = Report()
    keys = [public_key_option(given) for given in args.public_key]
    published = []
    with tempfile.TemporaryDirectory() as scratch:
        for channel in CHANNELS.values():
            check = ChannelCheck(site, channel, keys, bool(args.public_key), Path(scratch), report)
            if check.run():
                published.append(channel.name)
                if not args.public_key:
                    keys += [key for key in check.keys if key not in keys]
    if not published:
        print("status: no channel is published at this site")
        return 1
    if report.faults:
        print(f"status: {report.faults} fault{'s' if report.faults != 1 else ''} in {', '.join(published)}")
        return 1
    print(f"status: the site is good ({', '.join(published)}): every signature verifies, every file is as the "
          "manifests state, every patch decodes to its release")
    return 0
