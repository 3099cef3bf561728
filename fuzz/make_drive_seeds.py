#!/usr/bin/env python3
"""Writes the starting inputs of the mfs and drive fuzz targets.

    fuzz/make_drive_seeds.py fuzz/corpus

The drive seeds are small images of MFS partitions alone (16 inode slots, streams of a few
sectors), in both byte orders; the mfs seeds are one structure each behind the byte that picks it.
"""
import os
import struct
import sys

SLOTS = 16
INODES = 16
DATA = INODES + 2 * SLOTS


def crc(data, field):
    d = bytearray(data)
    d[field:field + 4] = b"\xde\xad\xf0\x0d"
    c = 0
    for b in d:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    return c


def seal(data, field):
    data[field:field + 4] = struct.pack(">I", crc(data, field))
    return data


def attribute(kind, ident, values):
    a = bytes([kind << 6, ident]) + struct.pack(">H", 4 + len(values)) + values
    return a + b"\0" * (-len(a) % 4)


def words(*ws):
    return b"".join(struct.pack(">I", w) for w in ws)


def subobject(kind, flags, ident, attributes):
    body = b"".join(attributes)
    n = 16 + len(body)
    return struct.pack(">HHHHII", n, n, kind, flags, 0, ident) + body


def obj(subs):
    body = b"".join(subs)
    return struct.pack(">II", 0, 8 + len(body)) + body


def directory(entries, flags=0):
    body = b""
    for fsid, name in entries:
        e = struct.pack(">I", fsid) + bytes([0, 1]) + name + b"\0"
        e = e[:4] + bytes([len(e)]) + e[5:]
        body += e + b"\0" * (-len(e) % 4)
    return struct.pack(">HH", 4 + len(body), flags) + body


def inode(fsid, kind, slot, data=b"", runs=(), size=0, chained=False):
    b = bytearray(512)
    struct.pack_into(">IIIIII", b, 0, fsid, 1, 0, 0, slot, 0x20000 if kind == 2 else 512)
    struct.pack_into(">I", b, 0x18, size if kind == 2 else len(data))
    b[0x28] = kind
    struct.pack_into(">I", b, 0x2C, 0x91231EBC)
    flags = 0x80000000 if chained else 0
    if kind != 2:
        flags |= 0x40000000
        b[0x3C:0x3C + len(data)] = data
    else:
        struct.pack_into(">I", b, 0x38, len(runs))
        for i, (s, c) in enumerate(runs):
            struct.pack_into(">II", b, 0x3C + 8 * i, s, c)
    struct.pack_into(">I", b, 0x34, flags)
    return seal(b, 0x30)


def image(swapped, encrypted):
    stream = (b"\x12\x34\x56\x78" if encrypted else b"\xf5\x46\x7a\xbd") + bytes(range(256)) * 4
    stream_sector = DATA
    inodes = [
        (1, 4, directory([(2, b"Recording")])),
        (2, 4, directory([(3, b"LiveCache"), (4, b"NowShowing")])),
        (3, 4, directory([])),
        (4, 4, directory([(20, b"one")])),
        (20, 8, obj([
            subobject(14, 1, 1, [attribute(2, 17, words(20, 2)), attribute(2, 34, words(20, 3))]),
            subobject(7, 0, 2, [attribute(2, 16, words(21, 1)), attribute(2, 17, words(22, 1)),
                                attribute(0, 18, words(12860)), attribute(0, 19, words(72000)),
                                attribute(0, 20, words(1800))]),
            subobject(39, 0, 3, [attribute(3, 18, words(100))])])),
        (21, 8, obj([subobject(3, 1, 1, [attribute(1, 17, b"Title\0"),
                                         attribute(1, 29, b"Episode\0"),
                                         attribute(1, 31, b"Doe|John\0Roe|Jane\0")])])),
        (22, 8, obj([subobject(5, 1, 1, [attribute(1, 18, b"KQED\0")])])),
    ]
    table = [None] * SLOTS
    chained = set()
    for fsid, kind, data in inodes + [(100, 2, None)]:
        slot = (fsid * 0x106D9 & 0xFFFFFFFF) % SLOTS
        while table[slot] is not None:
            chained.add(slot)
            slot = (slot + 1) % SLOTS
        table[slot] = (fsid, kind, data)
    sectors = bytearray(DATA * 512)
    header = bytearray(232)
    struct.pack_into(">II", header, 0, 0, 0xABBAFEED)
    header[0x24:0x24 + 10] = b"/dev/hda10"
    struct.pack_into(">I", header, 0xA4, DATA + 4)
    struct.pack_into(">III", header, 0xC4, 1, 2, 1)
    seal(header, 0x08)
    sectors[0:232] = header[0:232]
    zone = bytearray(512)
    struct.pack_into(">III", zone, 0, 1, 2, 1)
    struct.pack_into(">IIIII", zone, 32, 0, 0, 0, 0, 0)
    struct.pack_into(">IIIIII", zone, 44, INODES, INODES + 2 * SLOTS - 1, 2 * SLOTS, 2, 0, 0)
    seal(zone, 0x28)
    sectors[512:1024] = zone
    sectors[1024:1536] = zone
    for slot, entry in enumerate(table):
        if entry is None:
            continue
        fsid, kind, data = entry
        if kind == 2:
            b = inode(fsid, 2, slot, runs=[(stream_sector, 3)], size=1, chained=slot in chained)
        else:
            b = inode(fsid, kind, slot, data, chained=slot in chained)
        at = (INODES + 2 * slot) * 512
        sectors[at:at + 512] = b
        sectors[at + 512:at + 1024] = b
    sectors += stream + b"\0" * (-len(stream) % 512) + b"\xee" * 512
    if swapped:
        for i in range(0, len(sectors) - 1, 2):
            sectors[i], sectors[i + 1] = sectors[i + 1], sectors[i]
    return bytes(sectors)


def main(corpus):
    drive = os.path.join(corpus, "drive")
    mfs = os.path.join(corpus, "mfs")
    os.makedirs(drive, exist_ok=True)
    os.makedirs(mfs, exist_ok=True)
    seeds = {"plain": image(False, False), "swapped": image(True, False),
             "encrypted": image(False, True)}
    for name, data in seeds.items():
        with open(os.path.join(drive, name), "wb") as f:
            f.write(b"\x01" + data)
    plain = seeds["plain"]
    pieces = {
        "header": (0, plain[0:512]),
        "zone_map": (1, plain[512:1024]),
        "inode": (2, plain[INODES * 512:INODES * 512 + 512]),
        "directory": (3, directory([(2, b"Recording"), (3, b"NowShowing")], 0x200)),
        "object": (4, obj([subobject(3, 1, 1, [attribute(1, 17, b"T\0"), attribute(0, 41, words(204)),
                                              attribute(2, 16, words(9, 1)),
                                              attribute(3, 18, words(100))])])),
    }
    for name, (pick, data) in pieces.items():
        with open(os.path.join(mfs, name), "wb") as f:
            f.write(bytes([pick]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
