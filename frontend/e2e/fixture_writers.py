"""Writers of fixtures in shapes the formats' own libraries do not write, or take minutes for: a PDF
of the objects given, an Outlook message of many attachments (its storages by libgsf), a gzipped
tar of one empty member's header again and again."""
import gzip
import os
import resource
import subprocess
import tarfile
import tempfile


def pdf_bytes(objs):
    """A PDF of the objects given (object 1 the catalogue), with its cross-reference table."""
    pdf = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        pdf += b"%010d 00000 n \n" % off
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(pdf)


def u16(text):
    return text.encode("utf-16le")


def outlook_message(path, attachments):
    """A message with a subject, a sender, a body and `attachments` tiny attachments, its storages
    written by libgsf as a compound file."""
    with tempfile.TemporaryDirectory() as d:
        def put(rel, data):
            os.makedirs(os.path.dirname(os.path.join(d, rel)), exist_ok=True)
            with open(os.path.join(d, rel), "wb") as f:
                f.write(data)
        put("__substg1.0_0037001F", u16("Viele Anhänge"))
        put("__substg1.0_0C1A001F", u16("Anna Berg"))
        put("__substg1.0_1000001F", u16("Anhänge anbei."))
        for i in range(attachments):
            put(f"__attach_version1.0_#{i:08X}/__substg1.0_3707001F", u16(f"a{i}.bin"))
            put(f"__attach_version1.0_#{i:08X}/__substg1.0_37010102", b"x")
        # every storage is one argument: room for them
        def room():
            resource.setrlimit(resource.RLIMIT_STACK, (64 << 20, resource.RLIM_INFINITY))
        subprocess.run(["gsf", "createole", path, *sorted(os.listdir(d))], cwd=d, check=True, capture_output=True, preexec_fn=room)


def repeated_tar(path, entries):
    """A gzipped tar of `entries` empty members, each the same header (their count is what matters)."""
    header = tarfile.TarInfo("e.txt").tobuf(tarfile.USTAR_FORMAT)
    with gzip.open(path, "wb", compresslevel=1) as f:
        for _ in range(entries // 10_000):
            f.write(header * 10_000)
        f.write(header * (entries % 10_000) + bytes(1024))
