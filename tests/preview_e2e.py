#!/usr/bin/env python3
"""Point-cloud previews through tolvenar-invoke: a copy written by preview_temp_file is accepted by
preview_points and files_read_range, and the record's picture is a PNG of the stated size whose
one drawn pixel (bottom left, ramp start) comes out of zlib as it went in. Links out of the root
are refused by every preview, also while a second process keeps exchanging a folder of the root
with a link to an outside folder; links inside it preview their file. A PNG whose header claims
30,000 x 30,000 pixels gets an empty thumbnail at once.

Usage: preview_e2e.py <tolvenar-invoke> [seconds of the race]"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_wait  # noqa: E402


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def png_pixels(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            fail(f"chunk {kind} checksum")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 6, 0):
        fail(f"not RGBA8 without interlace: {ihdr}")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= min(abs(p - b), abs(p - c)) else
                    (b if abs(p - b) <= abs(p - c) else c)][f]
            line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    return width, height, rows


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def lying_png(claimed):
    """About 5,000 bytes of PNG whose header claims claimed x claimed RGB pixels: a few rows of
    zeros follow, the rest is missing."""
    row = b"\0" * (1 + 3 * claimed)
    rows = zlib.compress(row * 56, 9)[:4900]
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", claimed, claimed, 8, 2, 0, 0, 0)) + \
        png_chunk(b"IDAT", rows)


def small_png():
    """A whole 2 x 2 RGB picture."""
    rows = zlib.compress(b"\0" + b"\x80" * 6 + b"\0" + b"\x40" * 6)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) + \
        png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b"")


def calls_of(tool, env, calls):
    out = subprocess.run([tool], input="".join(json.dumps(c) + "\n" for c in calls), capture_output=True,
                         text=True, env=env, timeout=e2e_wait.scaled(60)).stdout.splitlines()
    if len(out) != len(calls):
        fail(f"answers: {out}")
    return out


def untimed(answer):
    """An answer without the reading time of a point-cloud record."""
    if answer.startswith("ok {"):
        record = json.loads(answer[3:])
        record.pop("ms", None)
        return record
    return answer


def links_out_of_the_root(tool, env, base, image):
    """A link inside a root to a file outside is refused by every preview with the reads' text; a
    link that stays inside the root previews its file as the file itself does."""
    root, outside = os.path.join(base, "root"), os.path.join(base, "outside")
    os.makedirs(root)
    os.makedirs(outside)
    kinds = {"xyz": ("preview_points", b"1 2 3\n"), "dwg": ("preview_dwg", b"AC1015" + b"x" * 64),
             "png": ("preview_shell_image", image)}
    for ext, (_, content) in kinds.items():
        for folder in (outside, root):
            with open(os.path.join(folder, "own." + ext), "wb") as f:
                f.write(content)
        os.symlink(os.path.join(outside, "own." + ext), os.path.join(root, "out-link." + ext))
        os.symlink(os.path.join(root, "own." + ext), os.path.join(root, "in-link." + ext))
    at = lambda name: os.path.join(root, name)
    calls = [{"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}}]
    for ext, (command, _) in kinds.items():
        calls += [{"name": "files_read", "body": {"path": at("out-link." + ext)}},
                  {"name": command, "body": {"path": at("out-link." + ext)}},
                  {"name": "files_read", "body": {"path": at("in-link." + ext)}},
                  {"name": command, "body": {"path": at("in-link." + ext)}},
                  {"name": command, "body": {"path": at("own." + ext)}}]
    out = calls_of(tool, env, calls)
    if not out[0].startswith("ok "):
        fail(f"roots: {out[0]}")
    for i, (ext, (command, _)) in enumerate(kinds.items()):
        read_out, out_link, read_in, in_link, own = out[1 + 5 * i:6 + 5 * i]
        if read_out != f"err {at('out-link.' + ext)} is outside the storage location." or out_link != read_out:
            fail(f"{command} through a link out of the root: {out_link[:200]} (files_read: {read_out[:200]})")
        if read_in.startswith("err ") or "outside" in in_link or untimed(in_link) != untimed(own):
            fail(f"{command} through a link inside the root: {in_link[:200]}, the file itself: {own[:200]}")
    if json.loads(out[4][3:])["points"] != 1 or len(out[14]) < 100:
        fail(f"inside answers: {out[4][:200]} {out[14][:200]}")


def a_lying_image(tool, env, base):
    """A PNG claiming 30,000 x 30,000 pixels gets the empty answer at once."""
    root = os.path.join(base, "lying-root")
    os.makedirs(root)
    path = os.path.join(root, "lying.png")
    with open(path, "wb") as f:
        f.write(lying_png(30000))
    # the same calls for a small picture first: the bound comes on top of what they take here
    small = os.path.join(root, "small.png")
    with open(small, "wb") as f:
        f.write(small_png())
    normal = e2e_wait.Baseline()
    for picture in (small, path):
        start = time.monotonic()
        out = calls_of(tool, env, [{"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}},
                                   {"name": "preview_shell_image", "body": {"path": picture, "size": 256}}])
        took = time.monotonic() - start
        if picture == small:
            normal.seconds = took
    if out[1] != "raw " or took > normal.allowed(4):
        fail(f"lying image: {out[1][:200]} after {took:.1f} s (a small picture took {normal.seconds:.1f} s)")


def race_with_a_swapped_folder(tool, env, base, seconds):
    """root/d is a folder or a link to the outside folder, exchanged all the time: the previews
    read only the inside files (their own points and drawing text)."""
    root, outside = os.path.join(base, "race-root"), os.path.join(base, "race-outside")
    os.makedirs(os.path.join(root, "d"))
    os.makedirs(outside)
    files = {"scan.xyz": (b"1 2 3\n", b"9 9 9\n"), "plan.dwg": (b"not a drawing", b"AC1032" + b"x" * 64)}
    for name, (inside, secret) in files.items():
        with open(os.path.join(root, "d", name), "wb") as f:
            f.write(inside)
        with open(os.path.join(outside, name), "wb") as f:
            f.write(secret)
    os.symlink(outside, os.path.join(root, "d-link"))
    at = lambda name: os.path.join(root, "d", name)
    t = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(name, body):
        t.stdin.write(json.dumps({"name": name, "body": body}) + "\n")
        t.stdin.flush()
        return t.stdout.readline().rstrip("\n")

    if not call("files_set_roots", {"roots": [{"id": "r", "path": root}]}).startswith("ok "):
        fail("race roots")
    swapper = e2e_wait.Exchanger(sys.executable, os.path.join(root, "d"), os.path.join(root, "d-link"))
    seen = {"points": 0, "drawing": 0}
    going = e2e_wait.race(seconds, lambda: min(seen.values()) > 0)
    while going():
        got = call("preview_points", {"path": at("scan.xyz")})
        if got.startswith("ok "):
            if json.loads(got[3:])["bounds"] != [1, 2, 3, 1, 2, 3]:
                fail(f"points read outside: {got[:200]}")
            seen["points"] += 1
        got = call("preview_dwg", {"path": at("plan.dwg")})
        if "AC1032" in got:
            fail(f"drawing read outside: {got[:200]}")
        seen["drawing"] += got.startswith("err ") and "outside" not in got
    swapper.stop()
    t.stdin.close()
    t.wait(timeout=e2e_wait.scaled(60))
    if min(seen.values()) == 0:
        fail(f"too little read inside: {seen}")
    return seen


def main():
    tool = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
    base = os.path.realpath(tempfile.mkdtemp(prefix="tv-preview-e2e-"))
    try:
        env = dict(os.environ, TOLVENAR_DATA_DIR=os.path.join(base, "data"), HOME=os.path.join(base, "home"),
                   XDG_RUNTIME_DIR=os.path.join(base, "run"), LANGUAGE="en", ASAN_OPTIONS="detect_leaks=0")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        first = [{"name": "preview_temp_file", "bodyHex": b"5 6 7\n".hex(), "headers": {"x-tolvenar-name": "scan.xyz"}}]
        out = subprocess.run([tool], input=json.dumps(first[0]) + "\n", capture_output=True, text=True, env=env,
                             timeout=60).stdout.splitlines()
        if len(out) != 1 or not out[0].startswith("ok "):
            fail(f"temp file: {out}")
        path = json.loads(out[0][3:])
        calls = [{"name": "preview_points", "body": {"path": path}},
                 {"name": "files_read_range", "body": {"path": path, "offset": 2, "length": 100}}]
        out = subprocess.run([tool], input="".join(json.dumps(c) + "\n" for c in calls), capture_output=True,
                             text=True, env=env, timeout=60).stdout.splitlines()
        if len(out) != 2 or not out[0].startswith("ok "):
            fail(f"answers: {out}")
        record = json.loads(out[0][3:])
        if [record[k] for k in ("format", "points", "estimated", "bounds", "sampled", "width", "height")] != \
                ["XYZ", 1, True, [5, 6, 7, 5, 6, 7], 1, 768, 768]:
            fail(f"record: {out[0][:400]}")
        width, height, rows = png_pixels(base64.b64decode(record["png"], validate=True))
        if (width, height) != (768, 768):
            fail(f"picture size {width}x{height}")
        if bytes(rows[767][0:4]) != bytes([44, 123, 182, 255]) or any(rows[767][7::4]) or any(rows[0][3::4]):
            fail("pixels")
        if out[1] != "raw " + b"6 7\n".hex():
            fail(f"range: {out[1]}")
        links_out_of_the_root(tool, env, base, base64.b64decode(record["png"]))
        a_lying_image(tool, env, base)
        seen = race_with_a_swapped_folder(tool, env, base, seconds)
        print(f"ok: inside during the race {seen}, nothing outside")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
