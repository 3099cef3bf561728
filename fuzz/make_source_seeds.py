#!/usr/bin/env python3
"""Writes the starting inputs of the tar, typlus and showing fuzz targets.

    fuzz/make_source_seeds.py fuzz/corpus

The parts are a few hundred bytes, not whole chunks: the readers' paths are the same and the
fuzzer stays fast.
"""
import io
import os
import sys
import tarfile

SHOWING = b"""<?xml version="1.0" encoding="utf-8"?>
<TvBusMarshalledStruct:TvBusEnvelope xmlns:TvBusMarshalledStruct="http://tivo.com/developer/xml/idl/TvBusMarshalledStruct">
<vActualShowing><element><time>2005-03-14T20:00:00Z</time><duration>PT30M</duration>
<program><description>Tom &amp; Jerry &#233;</description><episodeTitle>Two</episodeTitle>
<originalAirDate>1999-01-02T00:00:00Z</originalAirDate><series><seriesTitle>S</seriesTitle></series>
<title>T</title></program><station><callsign>KQED</callsign></station></element></vActualShowing>
</TvBusMarshalledStruct:TvBusEnvelope>
"""


def archive(members, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def main(root):
    parts = [("showing.xml", SHOWING), ("part00.ty", bytes(range(256)) * 3),
             ("part01.ty", b"\xf5\x46\x7a\xbd" + bytes(300))]
    long_name = [("d" * 110 + "/part00.ty", b"x" * 700), ("part02.ty", b"y" * 10)]
    ustar = archive(parts, tarfile.USTAR_FORMAT)
    # Headers at 0 (showing.xml), 1536 (part00.ty) and 3072 (part01.ty).
    damaged_first = bytearray(ustar)
    damaged_first[0] ^= 1
    damaged_part = bytearray(ustar)
    damaged_part[3072 + 150] = ord("9")
    repeated = [parts[1]] * 5 + parts[2:] + parts[1:2]
    seeds = {
        "tar": {
            # first byte: 1 = set the checksums right
            "ustar": b"\x00" + archive(parts, tarfile.USTAR_FORMAT),
            "gnu-long-name": b"\x00" + archive(long_name, tarfile.GNU_FORMAT),
            "pax": b"\x01" + archive(long_name, tarfile.PAX_FORMAT),
            "cut": b"\x00" + archive(parts, tarfile.USTAR_FORMAT)[:1500],
            "no-part": b"\x00" + archive(parts[:1], tarfile.USTAR_FORMAT),
            "damaged-first": b"\x00" + bytes(damaged_first),
            "damaged-part": b"\x00" + bytes(damaged_part),
            "repeated-out-of-order": b"\x00" + archive(repeated, tarfile.USTAR_FORMAT),
        },
        "typlus": {
            # first byte: chunks of zeros before the rest
            "at-0": b"\x00" + b"#" * 512 + SHOWING + b"#" * 512,
            "at-2": b"\x02" + b"#" * 512 + SHOWING + b"#" * 512 + b"\n",
            "cut": b"\x01" + b"#" * 512 + SHOWING[:200],
            "no-start": b"\x01" + b"abc" + b"#" * 512,
        },
        "showing": {
            "tvbus": SHOWING,
            "doctype": b'<!DOCTYPE a [<!ENTITY x "&y;&y;"><!ENTITY y SYSTEM "file:///etc/passwd">]>'
                       b"<a><title>&x;</title><duration>P1DT2H3M4.5S</duration></a>",
            "cut": SHOWING[: len(SHOWING) // 2],
            "cdata": b"<a><b:description><![CDATA[x<y]]> z</b:description><time>20050314T2000Z</time></a>",
        },
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(root, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(root, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
