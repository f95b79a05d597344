#!/usr/bin/env python3
"""Point-cloud previews through tolvenar-invoke: a copy written by preview_temp_file is accepted by
preview_points and files_read_range, and the record's picture is a PNG of the stated size whose
one drawn pixel (bottom left, ramp start) comes out of zlib as it went in. Links out of the root
are refused by every preview, also while a second process keeps exchanging a folder of the root
with a link to an outside folder.

Usage: preview_e2e.py <tolvenar-invoke> [seconds of the race]"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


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


def links_out_of_the_root(tool, env, base):
    """A link inside a root to a file outside is refused by every preview, as by the reads; a link
    that stays inside the root still previews."""
    root, outside = os.path.join(base, "root"), os.path.join(base, "outside")
    os.makedirs(root)
    os.makedirs(outside)
    for name in ("secret.xyz", "secret.dwg", "secret.png"):
        with open(os.path.join(outside, name), "w") as f:
            f.write("1 2 3\n")
    with open(os.path.join(root, "own.xyz"), "w") as f:
        f.write("1 2 3\n")
    for name in ("secret.xyz", "secret.dwg", "secret.png"):
        os.symlink(os.path.join(outside, name), os.path.join(root, "link-" + name))
    os.symlink(os.path.join(root, "own.xyz"), os.path.join(root, "inside.xyz"))
    link = lambda name: os.path.join(root, "link-" + name)
    calls = [{"name": "files_set_roots", "body": {"roots": [{"id": "r", "path": root}]}},
             {"name": "files_read", "body": {"path": link("secret.xyz")}},
             {"name": "preview_points", "body": {"path": link("secret.xyz")}},
             {"name": "preview_dwg", "body": {"path": link("secret.dwg")}},
             {"name": "preview_shell_image", "body": {"path": link("secret.png")}},
             {"name": "preview_points", "body": {"path": os.path.join(root, "inside.xyz")}}]
    out = subprocess.run([tool], input="".join(json.dumps(c) + "\n" for c in calls), capture_output=True,
                         text=True, env=env, timeout=60).stdout.splitlines()
    if len(out) != len(calls) or not out[0].startswith("ok "):
        fail(f"link answers: {out}")
    for call, answer in zip(calls[1:5], out[1:5]):
        want = f"err {call['body']['path']} is outside the storage location."
        if answer != want:
            fail(f"{call['name']} through a link out of the root: {answer[:200]}")
    if not out[5].startswith("ok ") or json.loads(out[5][3:])["points"] != 1:
        fail(f"a link inside the root: {out[5][:200]}")


SWAPPER = r"""
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, until = sys.argv[1].encode(), sys.argv[2].encode(), time.time() + float(sys.argv[3])
while time.time() < until:
    libc.renameat2(-100, a, -100, b, 2)  # RENAME_EXCHANGE
"""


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
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(root, "d"),
                                os.path.join(root, "d-link"), str(seconds)])
    seen = {"points": 0, "drawing": 0}
    while swapper.poll() is None:
        got = call("preview_points", {"path": at("scan.xyz")})
        if got.startswith("ok "):
            if json.loads(got[3:])["bounds"] != [1, 2, 3, 1, 2, 3]:
                fail(f"points read outside: {got[:200]}")
            seen["points"] += 1
        got = call("preview_dwg", {"path": at("plan.dwg")})
        if "AC1032" in got:
            fail(f"drawing read outside: {got[:200]}")
        seen["drawing"] += got.startswith("err ") and "outside" not in got
    t.stdin.close()
    t.wait(timeout=60)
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
        links_out_of_the_root(tool, env, base)
        seen = race_with_a_swapped_folder(tool, env, base, seconds)
        print(f"ok: inside during the race {seen}, nothing outside")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
