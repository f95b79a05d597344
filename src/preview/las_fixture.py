#!/usr/bin/env python3
"""Writes a LAS 1.2 or 1.4 file with Python's struct module, independent of the reader under test.

Usage: las_fixture.py OUT VERSION PDRF COUNT [--wkt TEXT] [--evlr-wkt TEXT] [--geokey KEY:LOC:VALUE]...

Point i: raw X = i, Y = 2 i, Z = i % 7; scale 0.25, offsets 1000, 2000, -1; class i % 3, with the
withheld flag on odd points of formats 0-5; colour (i % 256, 255 - i % 256, 7) in the high bytes.
"""
import struct
import sys

RECORD = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}
COLOUR_AT = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}
GPS_AT = {1: 20, 3: 20, 4: 20, 5: 20, 6: 22, 7: 22, 8: 22, 9: 22, 10: 22}


def vlr(user, record_id, data, extended=False):
    head = struct.pack("<H16sH", 0, user.encode(), record_id)
    if extended:
        return head + struct.pack("<Q32s", len(data), b"") + data
    return head + struct.pack("<H32s", len(data), b"") + data


def main():
    out, version, pdrf, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    wkt = evlr_wkt = None
    geokeys = []
    args = sys.argv[5:]
    while args:
        flag, value = args[0], args[1]
        args = args[2:]
        if flag == "--wkt":
            wkt = value
        elif flag == "--evlr-wkt":
            evlr_wkt = value
        elif flag == "--geokey":
            geokeys.append(tuple(int(v) for v in value.split(":")))
    minor = int(version.split(".")[1])
    header_size = 375 if minor >= 4 else 227
    vlrs = b""
    count_vlrs = 0
    if wkt is not None:
        vlrs += vlr("LASF_Projection", 2112, wkt.encode() + b"\0")
        count_vlrs += 1
    if geokeys:
        d = struct.pack("<4H", 1, 1, 0, len(geokeys))
        for key, loc, value in geokeys:
            d += struct.pack("<4H", key, loc, 1, value)
        vlrs += vlr("lasf_projection", 34735, d)
        count_vlrs += 1
    offset = header_size + len(vlrs)
    length = RECORD[pdrf]
    scale, offs = (0.25, 0.25, 0.25), (1000.0, 2000.0, -1.0)

    points = bytearray(length * count)
    for i in range(count):
        at = i * length
        struct.pack_into("<iiiH", points, at, i, 2 * i, i % 7, 100)
        cls = i % 3
        if pdrf < 6:
            points[at + 15] = cls | (0x80 if i % 2 else 0)
        else:
            points[at + 16] = cls
        if pdrf in GPS_AT:
            struct.pack_into("<d", points, at + GPS_AT[pdrf], float(i))
        if pdrf in COLOUR_AT:
            v = i % 256
            struct.pack_into("<3H", points, at + COLOUR_AT[pdrf], v << 8 | 0x7F, (255 - v) << 8, 7 << 8)
    if count:
        xs = (0 * 0.25 + 1000, (count - 1) * 0.25 + 1000)
        ys = (2000.0, 2 * (count - 1) * 0.25 + 2000)
        zs = (-1.0, min(count - 1, 6) * 0.25 - 1)
    else:
        xs = ys = zs = (0.0, 0.0)
    evlrs = b""
    if evlr_wkt is not None:
        evlrs = vlr("LASF_Projection", 2112, evlr_wkt.encode(), extended=True)

    h = bytearray(header_size)
    struct.pack_into("<4sHH", h, 0, b"LASF", 0, 0)
    h[24], h[25] = 1, minor
    struct.pack_into("<32s32s", h, 26, b"fixture", b"las_fixture.py")
    struct.pack_into("<HHHIIBHI", h, 90, 1, 2026, header_size, offset, count_vlrs, pdrf, length,
                     count if count < 2**32 and minor < 4 else 0)
    struct.pack_into("<3d3d", h, 131, *scale, *offs)
    struct.pack_into("<6d", h, 179, xs[1], xs[0], ys[1], ys[0], zs[1], zs[0])
    if minor >= 4:
        evlr_start = offset + len(points) if evlrs else 0
        struct.pack_into("<QQIQ", h, 227, 0, evlr_start, 1 if evlrs else 0, count)
    with open(out, "wb") as f:
        f.write(h + vlrs + points + evlrs)


if __name__ == "__main__":
    main()
