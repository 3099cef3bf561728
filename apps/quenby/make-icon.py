#!/usr/bin/env python3
"""Draws the program's 32 x 32, 16-colour icon and writes it as XPM (which is also C)."""
import math
import sys

SIZE = 32
PALETTE = {  # key: colour
    ' ': 'None', '.': '#000000', 'k': '#202830', 's': '#3A4A5A', 'b': '#1E5AA8',
    'c': '#4FA3E0', 'w': '#FFFFFF', 'o': '#F08A1C', 'y': '#FFD040', 'g': '#808890',
}


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    # Tail of the Q: a bar from the ring out to the lower right, over everything.
    if 19 <= px <= 27 and 19 <= py <= 27 and abs(px - py) <= 1.5:
        return 'o'
    # Its end is an arrow head: what goes in comes out converted.
    if px <= 31 and py <= 31 and px + py >= 52 and abs(px - py) <= 31 - max(px, py) + 3:
        return 'y'
    # Ring of the Q on a screen.
    d = math.hypot(px - 15, py - 14)
    if 5.5 <= d <= 8.2:
        return 'o'
    # The set: a dark rounded box with a screen and two feet.
    if 4 <= px <= 8 and 28 <= py <= 30 or 22 <= px <= 26 and 28 <= py <= 30:
        return 'g'
    if inside_rounded(px, py, 1, 2, 29, 28, 4):
        if inside_rounded(px, py, 4, 5, 26, 25, 3):
            if d < 5.5:
                return 'w' if (px - 15) ** 2 + (py - 12) ** 2 < 3 else 'c'
            return 'b'
        return 'k' if px < 3 or py < 4 or px > 27 or py > 26 else 's'
    return ' '


rows = [''.join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE)]
used = sorted({ch for row in rows for ch in row})
out = ['/* XPM */', 'static const char* const quenby_xpm[] = {',
       f'"{SIZE} {SIZE} {len(used)} 1",']
out += [f'"{ch} c {PALETTE[ch]}",' for ch in used]
out += [f'"{row}",' for row in rows[:-1]] + [f'"{rows[-1]}"', '};']
sys.stdout.write('\n'.join(out) + '\n')
