#!/usr/bin/env python3
"""Reads the text of zr's sdl window from a screenshot.

usage: sdl_screen.py DISPLAY GLYPHS [--save FILE.xwd | --cursor]

Takes a screenshot of the window named "ZR Volta" with xwd, finds the
80x25 frame (scaled by a whole factor, centred), and names every cell by
comparing its pixels with the glyphs in GLYPHS (data/vga9x16.hex): a cell
whose two colours draw one glyph exactly is that character; a cell that
matches no glyph is '?'. The cursor's lines (rows 13 and 14) may cover a
cell; such a cell is matched on its other rows. Prints 25 lines of text,
CP437 shown as Unicode; with --cursor, the row and column (from 1) of the
cell the cursor's lines cover, or "none".
"""
import struct
import subprocess
import sys

COLS, ROWS, CW, CH = 80, 25, 9, 16


def load_glyphs(path):
    table = {}
    for line in open(path):
        if line.startswith('#') or not line.strip():
            continue
        parts = line.split()
        table.setdefault(tuple(int(p, 16) for p in parts[1:17]), int(parts[0], 16))
    return table


def screenshot(display, save=None):
    data = subprocess.run(['xwd', '-display', display, '-name', 'ZR Volta', '-silent'],
                          check=True, capture_output=True).stdout
    if save:
        open(save, 'wb').write(data)
    h = struct.unpack('>25I', data[:100])
    header_size, width, height = h[0], h[4], h[5]
    bits_pp, bpl = h[11], h[12]
    ncolors = h[19]
    pixels = data[header_size + ncolors * 12:]
    bpp = bits_pp // 8

    # A pixel's raw bytes stand for its colour: only equality matters here.
    def rgb(x, y):
        o = y * bpl + x * bpp
        return pixels[o:o + bpp]
    return width, height, rgb


def cell_char(rgb, x0, y0, scale, table):
    """The cell's character (None: no glyph) and whether the cursor covers it."""
    px = [[rgb(x0 + x * scale, y0 + y * scale) for x in range(CW)] for y in range(CH)]
    colours = {c for row in px for c in row}
    if len(colours) == 1:
        return 0x20, False
    if len(colours) > 2:
        return None, False
    a, b = colours
    for fg in (a, b):
        rows = tuple(sum(1 << (8 - x) for x in range(CW) if px[y][x] == fg) for y in range(CH))
        if rows in table:
            return table[rows], False
    # Under the cursor: the glyph's rows other than the cursor's.
    for fg in (a, b):
        rows = [sum(1 << (8 - x) for x in range(CW) if px[y][x] == fg) for y in range(CH)]
        if rows[13] == rows[14] == 0x1FF:
            for glyph, ch in table.items():
                if all(glyph[y] == rows[y] for y in range(CH) if y not in (13, 14)):
                    return ch, True
    return None, False


def main():
    display, glyphs = sys.argv[1], sys.argv[2]
    save = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == '--save' else None
    want_cursor = len(sys.argv) > 3 and sys.argv[3] == '--cursor'
    table = load_glyphs(glyphs)
    width, height, rgb = screenshot(display, save)
    scale = max(1, min(width // (COLS * CW), height // (ROWS * CH)))
    x0 = (width - COLS * CW * scale) // 2
    y0 = (height - ROWS * CH * scale) // 2
    cursor = 'none'
    text = []
    for r in range(ROWS):
        line = []
        for c in range(COLS):
            ch, under = cell_char(rgb, x0 + c * CW * scale, y0 + r * CH * scale, scale, table)
            if under:
                cursor = '%d %d' % (r + 1, c + 1)
            if ch is None:
                line.append('?')
            elif ch < 0x20 or ch == 0x7F:
                line.append(' ')
            else:
                line.append(bytes([ch]).decode('cp437'))
        text.append(''.join(line).rstrip())
    print(cursor if want_cursor else '\n'.join(text))


if __name__ == '__main__':
    main()
