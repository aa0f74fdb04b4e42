#!/usr/bin/env python3
"""Checks the version resource of Windows DLLs and EXEs:
    check_version_resources.py VERSION FILE...
Each FILE must carry VERSION as its fixed file and product version and as its
FileVersion and ProductVersion strings, its own name as OriginalFilename, a
FileDescription and a CompanyName. Every fault of every file is listed."""
import os
import sys

import pefile


def fixed_version(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def strings_of(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def faults(path, version):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return ["no version resource"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    expected_fixed = version + ".0"
    found = []
    for name, value in (("fixed file version", fixed_version(fixed.FileVersionMS, fixed.FileVersionLS)),
                        ("fixed product version",
                         fixed_version(fixed.ProductVersionMS, fixed.ProductVersionLS))):
        if value != expected_fixed:
            found.append(f"{name} {value}, expected {expected_fixed}")
    strings = strings_of(pe)
    expected = {"FileVersion": version, "ProductVersion": version,
                "OriginalFilename": os.path.basename(path)}
    for key, value in expected.items():
        if strings.get(key) != value:
            found.append(f"{key} {strings.get(key)!r}, expected {value!r}")
    for key in ("FileDescription", "CompanyName"):
        if not strings.get(key):
            found.append(f"no {key}")
    return found


def main():
    version, paths = sys.argv[1], sys.argv[2:]
    failed = False
    for path in paths:
        for fault in faults(path, version):
            print(f"{path}: {fault}")
            failed = True
    if not paths or failed:
        return 1
    print(f"{len(paths)} files carry version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
