#!/usr/bin/env python3
"""Writes the starting inputs of the mux fuzz target (layout: fuzz/MuxFuzz.cpp).

    fuzz/make_mux_seeds.py fuzz/corpus/mux

ffmpeg encodes a few tiny MPEG-2 pictures and MP2 and AC-3 frames; each input feeds them as a
conversion would, in both containers, with pictures left untimed or dropped, cues, chapters,
tags and an end cut short.
"""
import os
import struct
import subprocess
import sys
import tempfile

TS, AC3, NO_CAPTIONS, BROKEN = 1, 2, 4, 8
UNTIMED = 0x80


def encode(folder):
    video = os.path.join(folder, "v.m2v")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=64x48:rate=30000/1001:duration=0.3", "-c:v", "mpeg2video",
                    "-g", "6", "-bf", "2", "-f", "mpeg2video", video], check=True)
    audio = {}
    for codec in ("mp2", "ac3"):
        audio[codec] = os.path.join(folder, "a." + codec)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=0.15", "-ac", "2",
                        "-c:a", codec, "-b:a", "64k", "-f", codec, audio[codec]], check=True)
    return (open(video, "rb").read(), {k: open(v, "rb").read() for k, v in audio.items()})


def pictures(es):
    """Splits a video stream before each picture's sequence, GOP or picture header."""
    starts, pending = [], None
    i = es.find(b"\x00\x00\x01")
    while i >= 0 and i + 3 < len(es):
        code = es[i + 3]
        if code in (0xB3, 0xB8) and pending is None:
            pending = i
        elif code == 0x00:
            starts.append(pending if pending is not None else i)
            pending = None
        i = es.find(b"\x00\x00\x01", i + 3)
    return [es[a:b] for a, b in zip(starts, starts[1:] + [len(es)])]


def time(value):
    return struct.pack(">I", value // 16)[1:]


def data(op, payload):
    return bytes([op]) + struct.pack(">H", len(payload)) + payload


def seed(flags, pics, audio, untimed=(), drop=(), extras=False, stop=None, split=None):
    out = bytearray([flags])
    if extras:
        out += bytes([7]) + bytes([5]) + time(0)
    per_picture = max(1, len(audio) // max(1, len(pics)))
    audio_at = 0
    for n, pic in enumerate(pics[:stop]):
        chunk = audio[audio_at:audio_at + per_picture]
        if chunk:
            out += bytes([2]) + time(6006 + n * 3003)
            out += data(3, chunk[:len(chunk) // 3]) + data(3, chunk[len(chunk) // 3:])
        audio_at += per_picture
        out += bytes([UNTIMED if n in untimed else 0]) + time(6006 + n * 3003)
        step = split or len(pic)
        for at in range(0, len(pic), step):
            out += data(1, pic[at:at + step])
        if n in drop:
            out += bytes([6])
        if extras and n == 3:
            out += bytes([4]) + time(6006) + struct.pack(">H", 3000 // 16) + data(0, b"<i>HI</i>")[1:]
            out += bytes([5]) + time(9009)
    return bytes(out)


def main():
    folder_out = sys.argv[1]
    os.makedirs(folder_out, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        video, audio = encode(folder)
    pics = pictures(video)
    seeds = {
        "mkv_mp2": seed(0, pics, audio["mp2"], extras=True),
        "mkv_ac3_untimed_split": seed(AC3, pics, audio["ac3"], untimed=(2, 3, 5), split=97),
        "ts_mp2_dropped": seed(TS, pics, audio["mp2"], drop=(2,)),
        "ts_ac3_broken": seed(TS | AC3 | BROKEN, pics, audio["ac3"], stop=4),
        "mkv_video_only": seed(NO_CAPTIONS, pics, b""),
    }
    for name, content in seeds.items():
        with open(os.path.join(folder_out, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
