"""Downloads as a user meets them on servers that break a connection or compress on the fly: the real
launcher, a local update server, the update screen's events."""

from __future__ import annotations

import json
import re
import unittest

from harness import Launcher
from release_server import ReleaseServer, sign
from test_update_install import STAND_IN, local_manifest_files


def progress_events(launcher: Launcher) -> list[dict]:
    return [json.loads(m.group(1)) for _, t in launcher.trace if (m := re.fullmatch(r"emit update-progress (.*)", t))]


class DownloadBreaks(unittest.TestCase):
    def test_a_connection_lost_before_the_head_is_asked_again_for_the_file_and_its_signature(self):
        release = STAND_IN * 400
        cut = ("/dunekit.exe", "/dunekit.exe.minisig")
        with ReleaseServer(release, sign(release, "version:0.2.0"), cut_before_head=cut) as server, Launcher(
                local_manifest_files(server.url)) as launcher:
            launcher.wait_trace(r"emit update-ready (.*)", timeout=60)
            self.assertEqual((launcher.dir / "dunekit_update.exe").read_bytes(), release)
            for path in cut:
                self.assertEqual(server.requests.count(path), 2, f"{path}: asked again on the same scheme")

    def test_an_answer_that_announces_its_compressed_length_gives_the_bar_no_total(self):
        release = STAND_IN * 2000  # compresses to a few per cent
        with ReleaseServer(release, sign(release, "version:0.2.0"), gzip_with_its_length=True) as server, Launcher(
                local_manifest_files(server.url)) as launcher:
            launcher.wait_trace(r"emit update-ready (.*)", timeout=60)
            self.assertEqual((launcher.dir / "dunekit_update.exe").read_bytes(), release)
            events = progress_events(launcher)
            self.assertGreater(len(events), 2)
            for event in events[:-1]:
                self.assertEqual(event["total"], 0, event)
                self.assertLess(event["pct"], 100, event)
            self.assertEqual(events[-1], {"pct": 100, "loaded": len(release), "total": len(release)})


if __name__ == "__main__":
    unittest.main()
