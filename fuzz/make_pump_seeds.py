#!/usr/bin/env python3
"""Writes the starting inputs of the pump fuzz target (layout: fuzz/PumpFuzz.cpp).

    fuzz/make_pump_seeds.py tests/data/sample.ty fuzz/corpus/pump

Some inputs carry the first chunks of a recording, with the record tables whole and of
the payloads only the PES header copies and the first bytes of sequence-header records;
the others are small recordings made here for the paths a real one seldom takes.
"""
import os
import struct
import sys

CHUNK = 131072

# options byte
SEPARATE, DONT_SKIP, AUTO_SYNC, CORRUPT = 1, 2, 4, 8
OFFSET_2, OFFSET_MINUS_1, OFFSET_TEXT = 0x10, 0x20, 0x30
PERCENT, TIME = 0x40, 0x80
# run byte
MS_PROGRESS, VIDEO_FULL, AUDIO_FULL, VIDEO_IS_INPUT, CANCEL, TICK_IN_BOX = 1, 2, 4, 6, 8, 16
PAUSE, ABORT, FLIP_MODE, FLIP_CHECKS, CLOSE = 0x20, 0x40, 0x60, 0x80, 0xA0


def header(options=0, run=0, amount=0, progress=0, action_tick=0):
    return bytes([options, run, amount, action_tick * 9 + progress])


def record(type_, subtype, size, payload=b""):
    h = bytes([(size >> 12) & 0xFF, (size >> 4) & 0xFF, ((size & 0xF) << 4) | subtype, type_])
    payload = payload[:255]
    return h + bytes([len(payload)]) + payload


def chunk(records, count=None, cut=None):
    shape = (1 if count is not None else 0) | (2 if cut is not None else 0)
    out = bytes([len(records), shape])
    if count is not None:
        out += struct.pack("<H", count)
    if cut is not None:
        out += struct.pack(">H", cut // 2)
    return out + b"".join(records)


def pes(stream_id, pts):
    b9 = 0x21 | ((pts >> 29) & 0x06)
    return bytes([0, 0, 1, stream_id, 0, 0, 0x84, 0x80, 0x07, b9, (pts >> 22) & 0xFF,
                  ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1, 0xFF, 0xFF])


def video_pes(pts):
    return record(0xE0, 6, 16, pes(0xE0, pts))


def audio_pes(pts):
    return record(0xC0, 3, 16, pes(0xC0, pts))


def sequence(size, zeros=0):
    return record(0xE0, 7, size, bytes(zeros) + bytes([0, 0, 1, 0xB3]))


def from_recording(data, index, cut=None):
    """Chunk `index` of a recording, its table whole and its payloads cut short."""
    raw = data[index * CHUNK:(index + 1) * CHUNK]
    count = raw[0] | raw[1] << 8
    given = min(count, 255, (len(raw) - 4) // 16)
    position = 4 + 16 * count
    records = []
    for i in range(given):
        h = raw[4 + 16 * i:8 + 16 * i]
        size = h[0] << 12 | h[1] << 4 | h[2] >> 4
        subtype, type_ = h[2] & 0xF, h[3]
        keep = 0
        if type_ in (0xC0, 0xE0):
            keep = 16 if (type_, subtype) in ((0xC0, 3), (0xE0, 6)) else 8 if subtype == 7 else 0
        payload = raw[position:position + min(keep, size)] if position < len(raw) else b""
        records.append(h + bytes([len(payload)]) + payload)
        if type_ in (0xC0, 0xE0):
            position += size
    return chunk(records, count=None if given == count else count, cut=cut)


def picture_chunk(pts, seq=False, audio=True, video=20000):
    records = [sequence(300, 1)] if seq else []
    records += [video_pes(pts), record(0xE0, 8 if seq else 0xB, video)]
    if audio:
        records += [audio_pes(pts - 3000), record(0xC0, 2, 576)]
    return chunk(records)


def main():
    recording, folder = sys.argv[1], sys.argv[2]
    data = open(recording, "rb").read()
    os.makedirs(folder, exist_ok=True)
    sample = lambda first, last: b"".join(from_recording(data, i) for i in range(first, last))
    seeds = {
        "sample-single": header() + sample(0, 10),
        "sample-separate-progress": header(SEPARATE, MS_PROGRESS, progress=6) + sample(0, 10),
        "sample-time": header(TIME, amount=3) + sample(0, 10),
        "sample-percent-abort": header(PERCENT, ABORT, amount=50, action_tick=2) + sample(0, 10),
        "sample-autosync-corrupt": header(AUTO_SYNC | CORRUPT) + sample(1, 6),
        "sample-offset-pause": header(OFFSET_2 | DONT_SKIP, PAUSE, action_tick=1) + sample(1, 6),
        "sample-flip-mode": header(0, FLIP_MODE | TICK_IN_BOX, action_tick=2) + sample(1, 6),
        "sample-audio-full": header(SEPARATE, AUDIO_FULL | TICK_IN_BOX) + sample(1, 6),
        "sample-video-full": header(SEPARATE, VIDEO_FULL) + sample(1, 6),
        "sample-offset-text": header(OFFSET_TEXT) + sample(1, 4),
        "sample-cut-short": header() + sample(1, 4) + from_recording(data, 4, cut=70000),
    }
    base = 900000
    # Timestamps that jump: single chunks dropped, then thirty in one tick.
    jumps = [picture_chunk(base, seq=True)]
    jumps += [picture_chunk(base + 3003 * i if i % 3 else base + 10**7) for i in range(1, 6)]
    seeds["jumps"] = header() + b"".join(jumps)
    storm = [picture_chunk(base + 3003 * i, seq=i == 0) for i in range(3)]
    storm += [picture_chunk(base + 10**7 + 3003 * i) for i in range(31)]
    seeds["thirty-rejections"] = header(0, CLOSE, action_tick=3) + b"".join(storm)
    # Video that no later PES header closes, a picture larger than a packet, and a part
    # header chunk between two pictures.
    seeds["unsized-video"] = header() + chunk([sequence(120000), video_pes(base)]) + \
        chunk([record(0xE0, 2, 130000)]) + chunk([record(0xE0, 2, 130000)])
    seeds["part-header-between"] = header(SEPARATE) + picture_chunk(base, seq=True) + \
        chunk([record(0x02, 0, 0)], count=18165) + picture_chunk(base + 3003)
    seeds["oversized-records"] = header() + chunk(
        [sequence(0xFFFFF, 3), video_pes(base), record(0xC0, 2, 0xFFFFF), audio_pes(base)],
        count=8191) + picture_chunk(base + 3003)
    # Audio that fills its buffer before a video PES header comes, and video that fills a
    # write batch into a file that takes nothing.
    seeds["audio-without-video-headers"] = header() + \
        chunk([sequence(300), video_pes(base), audio_pes(base), record(0xC0, 2, 120000)]) + \
        chunk([audio_pes(base + 2160), record(0xC0, 2, 120000)]) + \
        chunk([video_pes(base + 3003), record(0xE0, 2, 100)]) + picture_chunk(base + 6006)
    seeds["video-full-mid-run"] = header(SEPARATE, VIDEO_FULL) + b"".join(
        picture_chunk(base + 3003 * i, seq=i == 0, video=120000) for i in range(12))
    seeds["time-not-found"] = header(TIME, amount=200) + b"".join(
        picture_chunk(base + 90000 * i, seq=i == 0) for i in range(9))
    seeds["start-past-end"] = header(0, 0, amount=255) + picture_chunk(base, seq=True)
    seeds["video-is-input"] = header(0, VIDEO_IS_INPUT) + picture_chunk(base, seq=True)
    seeds["cancel"] = header(SEPARATE, CANCEL) + picture_chunk(base, seq=True)
    seeds["empty"] = b""
    for name, body in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()
