#!/usr/bin/env python3
"""Writes the program's binary resources into src/ui/res/:

  Cobaltkeep.ico  one icon, three images (16x16, 32x32, 48x48), 256 colours each
  backup.avi      4 frames: red arrowheads travel down from the computer to the diskette
  restore.avi     the same picture, arrowheads travel up

Each AVI is a RIFF file of exactly 16,896 bytes: one uncompressed video stream
(8 bits per pixel, BI_RGB, 256-colour palette), 4 frames of 42 by 72 pixels,
500,000 microseconds a frame, no sound. The background is the key colour in
the top-left pixel, which an animation control with ACS_TRANSPARENT replaces
with the dialog's own background.

Usage: gen_res.py [OUTDIR] [--preview DIR]   (--preview also writes enlarged PNGs)
The output depends on nothing but this script: running it again gives the same bytes.
"""
import argparse
import os
import struct
import zlib

AVI_WIDTH, AVI_HEIGHT, AVI_FRAMES, AVI_USEC = 42, 72, 4, 500000
AVI_FILE_SIZE = 16896

# The palette: named entries first, then a 6x6x6 colour cube and a grey ramp to fill 256.
NAMED = [
    ("key", (255, 0, 255)),        # background: the key colour, index 0
    ("black", (0, 0, 0)),
    ("white", (255, 255, 255)),
    ("case", (212, 208, 200)),     # computer case, light
    ("case_dark", (128, 128, 128)),
    ("screen", (0, 0, 128)),
    ("screen_hi", (0, 128, 255)),
    ("disk", (24, 40, 96)),        # diskette body
    ("shutter", (176, 184, 192)),  # the metal shutter
    ("label", (248, 248, 232)),
    ("red", (220, 0, 0)),
    ("red_dark", (128, 0, 0)),
    ("line", (64, 64, 64)),
    ("cobalt", (0, 71, 171)),
    ("cobalt_dark", (0, 40, 110)),
    ("cobalt_hi", (80, 140, 230)),
    ("stone", (160, 160, 168)),
    ("gold", (255, 200, 0)),
]
INDEX = {name: i for i, (name, _) in enumerate(NAMED)}


def palette_colours():
    colours = [rgb for _, rgb in NAMED]
    for r in range(6):
        for g in range(6):
            for b in range(6):
                colours.append((r * 51, g * 51, b * 51))
    grey = 8
    while len(colours) < 256:
        colours.append((grey, grey, grey))
        grey += 10
    return colours[:256]


PALETTE = palette_colours()


def rgbquads():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


class Canvas:
    """A top-down grid of palette indices with the few shapes the pictures need."""

    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[INDEX[fill]] * w for _ in range(h)]

    def set(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = INDEX[colour]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with inclusive corners."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            self.set(x, y0, colour)
            self.set(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.set(x0, y, colour)
            self.set(x1, y, colour)

    def arrowhead(self, cx, tip_y, size, down, colour, edge):
        """A filled triangle whose tip is at (cx, tip_y), pointing down or up."""
        for row in range(size):
            y = tip_y - row if down else tip_y + row
            for x in range(cx - row, cx + row + 1):
                self.set(x, y, edge if abs(x - cx) == row else colour)

    def dib_rows(self):
        """Pixel rows as a bottom-up DIB wants them, each padded to 4 bytes."""
        stride = (self.w + 3) & ~3
        return b"".join(bytes(row) + bytes(stride - self.w) for row in reversed(self.px))


# Where the pieces of the animation sit (top-down rows).
LINE_X = 20
LINE_TOP, LINE_BOTTOM = 27, 50
ARROW_STEP = 6                      # rows an arrowhead moves from one frame to the next
ARROW_PERIOD = ARROW_STEP * AVI_FRAMES  # spacing of arrowheads: the last frame leads into the first


def draw_computer(c):
    c.rect(8, 1, 33, 18, "case")                # monitor
    c.frame(8, 1, 33, 18, "black")
    c.rect(11, 4, 30, 15, "screen")             # screen with a highlight
    c.frame(11, 4, 30, 15, "case_dark")
    for i in range(4):
        c.rect(13, 6 + 2 * i, 13 + 10 - 2 * i, 6 + 2 * i, "screen_hi")
    c.rect(17, 19, 24, 20, "case_dark")         # stand
    c.rect(4, 21, 37, 24, "case")               # desktop case under the monitor
    c.frame(4, 21, 37, 24, "black")
    c.rect(27, 22, 34, 22, "black")             # its drive slot
    c.set(7, 23, "red")                         # power light


def draw_diskette(c):
    x0, y0, x1, y1 = 11, 53, 31, 71
    c.rect(x0, y0, x1, y1, "disk")
    c.frame(x0, y0, x1, y1, "black")
    c.rect(15, y0 + 1, 26, y0 + 7, "shutter")   # metal shutter with its window
    c.rect(22, y0 + 2, 24, y0 + 6, "disk")
    c.rect(14, y0 + 10, 28, y1 - 1, "label")    # paper label with two written lines
    c.rect(16, y0 + 12, 26, y0 + 12, "line")
    c.rect(16, y0 + 15, 24, y0 + 15, "line")
    c.set(x0 + 1, y1 - 1, "black")              # write-protect hole


def avi_frame(index, down):
    c = Canvas(AVI_WIDTH, AVI_HEIGHT, "key")
    draw_computer(c)
    draw_diskette(c)
    for y in range(LINE_TOP, LINE_BOTTOM + 1):  # the dashed path between the two
        if (y - LINE_TOP) % 4 < 2:
            c.set(LINE_X, y, "line")
            c.set(LINE_X + 1, y, "line")
    # Arrowheads sit ARROW_PERIOD apart and move ARROW_STEP each frame, so the loop is seamless.
    shift = index * ARROW_STEP if down else (AVI_FRAMES - index) % AVI_FRAMES * ARROW_STEP
    tip = LINE_TOP + 3 + shift
    while tip <= LINE_BOTTOM:
        c.arrowhead(LINE_X, tip, 4, down, "red", "red_dark")
        c.arrowhead(LINE_X + 1, tip, 4, down, "red", "red_dark")
        tip += ARROW_PERIOD
    return c


def chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def riff_list(kind, data):
    return b"LIST" + struct.pack("<I", len(data) + 4) + kind + data


def make_avi(down):
    frames = [avi_frame(i, down).dib_rows() for i in range(AVI_FRAMES)]
    frame_size = len(frames[0])
    rate = 1000000 // AVI_USEC
    avih = struct.pack("<10I4I",
                       AVI_USEC,                       # microseconds per frame
                       frame_size * rate,              # max bytes per second
                       0,                              # padding granularity
                       0x10,                           # AVIF_HASINDEX
                       AVI_FRAMES, 0, 1,               # frames, initial frames, streams
                       frame_size, AVI_WIDTH, AVI_HEIGHT,
                       0, 0, 0, 0)
    strh = b"vids" + b"\0\0\0\0" + struct.pack(
        "<IHHIIIIIIIi4h",
        0, 0, 0,                                       # flags, priority, language
        0,                                             # initial frames
        1, rate,                                       # scale, rate: frames per second
        0, AVI_FRAMES,                                 # start, length
        frame_size, 0xFFFFFFFF, 0,                     # buffer size, quality, sample size
        0, 0, AVI_WIDTH, AVI_HEIGHT)                   # frame rectangle
    bih = struct.pack("<IiiHHIIiiII", 40, AVI_WIDTH, AVI_HEIGHT, 1, 8, 0,  # BI_RGB
                      frame_size, 0, 0, 256, 0)
    hdrl = riff_list(b"hdrl", chunk(b"avih", avih) +
                     riff_list(b"strl", chunk(b"strh", strh) + chunk(b"strf", bih + rgbquads())))
    movi_data, idx = b"", b""
    for fr in frames:
        idx += b"00db" + struct.pack("<III", 0x10, 4 + len(movi_data), len(fr))  # AVIIF_KEYFRAME
        movi_data += chunk(b"00db", fr)
    movi = riff_list(b"movi", movi_data)
    index = chunk(b"idx1", idx)
    # A JUNK chunk between the headers and the frames brings the file to its fixed size.
    fixed = 12 + len(hdrl) + len(movi) + len(index)
    junk_data = AVI_FILE_SIZE - fixed - 8
    if junk_data < 0 or junk_data & 1:
        raise SystemExit("AVI layout does not fit in %d bytes" % AVI_FILE_SIZE)
    body = b"AVI " + hdrl + chunk(b"JUNK", bytes(junk_data)) + movi + index
    data = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(data) == AVI_FILE_SIZE
    return data


def icon_image(size):
    """A cobalt-blue keep (a tower with battlements and a gold door) on a transparent ground."""
    c = Canvas(size, size, "key")
    s = size / 16.0

    def r(x0, y0, x1, y1, colour):
        c.rect(int(x0 * s), int(y0 * s), int((x1 + 1) * s) - 1, int((y1 + 1) * s) - 1, colour)

    r(3, 4, 12, 15, "cobalt")                   # tower
    r(3, 4, 4, 15, "cobalt_hi")                 # lit side
    r(11, 4, 12, 15, "cobalt_dark")             # shaded side
    for x in (3, 7, 11):                        # battlements
        r(x, 1, x + 1, 3, "cobalt")
        r(x, 1, x, 3, "cobalt_hi")
    r(6, 10, 9, 15, "gold")                     # door
    r(7, 6, 8, 7, "black")                      # window
    if size >= 32:
        for y in range(int(4 * s), size, int(3 * s)):  # stone courses on the larger images
            c.rect(int(5 * s), y, int(11 * s) - 1, y, "cobalt_dark")
        c.rect(int(6 * s), int(10 * s), int(10 * s) - 1, int(10 * s), "red_dark")
    return c


def make_ico(sizes=(16, 32, 48)):
    images = []
    for size in sizes:
        c = icon_image(size)
        xor = b"".join(bytes(row) + bytes(((size + 3) & ~3) - size) for row in reversed(c.px))
        mask_stride = ((size + 31) // 32) * 4
        andm = bytearray()
        for row in reversed(c.px):              # 1 = transparent: wherever the key colour is
            bits = bytearray(mask_stride)
            for x, v in enumerate(row):
                if v == INDEX["key"]:
                    bits[x // 8] |= 0x80 >> (x % 8)
            andm += bits
        xor = bytes(0 if v == INDEX["key"] else v for v in xor)  # black under the mask
        bih = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(xor) + len(andm), 0, 0, 256, 0)
        images.append((size, bih + rgbquads() + xor + bytes(andm)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(img), offset)  # 0 colours: 256
        offset += len(img)
    return out + b"".join(img for _, img in images), [icon_image(s) for s in sizes]


def write_png(path, canvas, scale):
    rows = b""
    for row in canvas.px:
        line = b"".join(bytes(PALETTE[v]) * scale for v in row)
        rows += (b"\0" + line) * scale
    w, h = canvas.w * scale, canvas.h * scale

    def png_chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir", nargs="?", default=os.path.join(here, "..", "src", "ui", "res"))
    ap.add_argument("--preview", help="also write enlarged PNGs of every frame and icon image here")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for name, down in (("backup.avi", True), ("restore.avi", False)):
        with open(os.path.join(args.outdir, name), "wb") as f:
            f.write(make_avi(down))
    ico, icon_canvases = make_ico()
    with open(os.path.join(args.outdir, "Cobaltkeep.ico"), "wb") as f:
        f.write(ico)
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for name, down in (("backup", True), ("restore", False)):
            for i in range(AVI_FRAMES):
                write_png(os.path.join(args.preview, "%s-%d.png" % (name, i)), avi_frame(i, down), 4)
        for c in icon_canvases:
            write_png(os.path.join(args.preview, "icon-%d.png" % c.w), c, 96 // c.w)


if __name__ == "__main__":
    main()
