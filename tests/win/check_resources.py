#!/usr/bin/env python3
"""Checks the executable resources of a Windows program with icoutils' wrestool, from outside the program:
icon group 32512 holding one 16 x 16 PNG image, the version information (with the file's original name,
which application-control rules match on), and the manifest: the common-controls dependency, run as invoked,
Windows 10 and 11, long-path aware."""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET


def resource(program, *selection, raw=False):
    options = ["-x", "--raw"] if raw else ["-x"]
    return subprocess.run(["wrestool", *options, *selection, program], check=True, capture_output=True).stdout


def main(program, icon_file):
    failures = []

    listing = subprocess.run(["wrestool", "-l", program], check=True, capture_output=True, text=True).stdout
    if not re.search(r"--type=14 --name=32512 ", listing):
        failures.append("no icon group 32512:\n" + listing)

    # The group (an ICO file as wrestool writes it) must hold exactly the 16 x 16 PNG of the icon file.
    group = resource(program, "--type=14", "--name=32512")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    width, height = group[6], group[7]
    if (kind, count, width, height) != (1, 1, 16, 16):
        failures.append(f"icon group: kind {kind}, {count} images, first {width} x {height}")
    def first_image(ico):  # the bytes that the first directory entry names (wrestool may pad after them)
        size, offset = struct.unpack_from("<II", ico, 14)
        return ico[offset:offset + size]

    image = first_image(group)
    with open(icon_file, "rb") as f:
        source_image = first_image(f.read())
    if not image.startswith(b"\x89PNG") or image != source_image:
        failures.append("the icon image is not the 16 x 16 PNG of " + icon_file)

    version = resource(program, "--type=16", raw=True).decode("utf-16-le", errors="replace")
    for key, value in [("ProductName", "DuneKIT"), ("FileDescription", "DuneKIT"), ("ProductVersion", "0.1.1"),
                       ("FileVersion", "0.1.1"), ("CompanyName", "velmora"), ("OriginalFilename", "dunekit.exe"),
                       ("InternalName", "dunekit"), ("LegalCopyright", "Copyright (C) velmora")]:
        if not re.search(key + r"\x00+" + re.escape(value) + r"\x00", version):
            failures.append(f"version information lacks {key} = {value}")

    manifest = ET.fromstring(resource(program, "--type=24", raw=True))
    ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
    identities = manifest.findall("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
    wanted = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
              "processorArchitecture": "*"}
    if len(identities) != 1 or any(identities[0].get(k) != v for k, v in wanted.items()):
        failures.append("manifest: no single common-controls 6.0.0.0 dependency")
    v3 = {"v3": "urn:schemas-microsoft-com:asm.v3"}
    level = manifest.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", v3)
    if level is None or level.get("level") != "asInvoker":
        failures.append("manifest: not run as invoked")
    compatibility = {"c": "urn:schemas-microsoft-com:compatibility.v1"}
    systems = [e.get("Id") for e in manifest.findall("c:compatibility/c:application/c:supportedOS", compatibility)]
    if systems != ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]:
        failures.append(f"manifest: supported systems {systems}, not Windows 10 and 11")
    aware = manifest.find("v3:application/v3:windowsSettings/{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
                          "longPathAware", v3)
    if aware is None or aware.text != "true":
        failures.append("manifest: not long-path aware")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{program}: {'resources as expected' if not failures else str(len(failures)) + ' problems'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
