#!/usr/bin/env python3
"""Reads "file-index.bin" by its place records alone, as any reader of the layout would: the magic
"TNINDEX2", the place count, then each place's key, path and node records; whatever follows the
last place record is counted, not read. Prints the places as JSON, or "error: ..." and exits 1.

Usage: index_file_reader.py <file>"""
import json
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ValueError("incomplete")
        out = data[pos:pos + n]
        pos += n
        return out

    def u(width):
        return int.from_bytes(take(width), "little")

    try:
        if take(8) != b"TNINDEX2":
            raise ValueError("no index file")
        places = []
        for _ in range(u(4)):
            key = take(u(4)).decode("utf-8")
            path = take(u(4)).decode("utf-8")
            count = u(4)
            nodes = []
            for position in range(1, count):
                parent, flags, attributes, size, modified, created, length = struct.unpack("<IBIQQQH", take(35))
                if parent >= position:
                    raise ValueError("damaged")
                nodes.append([parent, flags, attributes, size, modified, created, take(length).decode("utf-8")])
            places.append({"key": key, "path": path, "nodes": nodes})
    except (ValueError, UnicodeDecodeError) as e:
        print("error:", e)
        sys.exit(1)
    print(json.dumps({"places": places, "after": len(data) - pos}))


if __name__ == "__main__":
    main()
