#!/usr/bin/env python3
"""Writes the small damaged and hostile PDFs of the engine's regression tests (and fuzz seeds).

Each file carries one fault that once crashed, hung or misled the reader: the tests expect a
valid signature or a clear engine error from every one of them, within seconds. Run from
anywhere; the files land next to this script and the output is deterministic.
"""

import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NL = b"\n"


class Builder:
    def __init__(self, header=b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"):
        self.data = bytearray(header)
        self.offsets = {}

    def pos(self):
        return len(self.data)

    def obj(self, num, body):
        self.offsets[num] = self.pos()
        self.data += b"%d 0 obj\n" % num + body + b"\nendobj\n"

    def stream(self, num, extra, content, length=None):
        length = len(content) if length is None else length
        self.obj(num, b"<< /Length %d" % length + extra + b" >>\nstream\n" + content +
                 b"\nendstream")

    def classic_xref(self, numbers, trailer, size=None):
        at = self.pos()
        numbers = sorted(numbers)
        out = bytearray(b"xref\n0 1\n0000000000 65535 f\r\n")
        for n in numbers:
            out += b"%d 1\n%010d 00000 n\r\n" % (n, self.offsets[n])
        size = size if size is not None else max(numbers) + 1
        out += b"trailer\n<< /Size %d " % size + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % at
        self.data += out

    def xref_stream(self, num, rows, extra, startxref=None):
        """rows: {object number: (type, field2, field3)}; W [1 4 1]."""
        at = self.pos()
        rows = dict(rows)
        rows[num] = (1, at, 0)
        size = max(rows) + 1
        data = bytearray()
        for n in range(size):
            t, f2, f3 = rows.get(n, (0, 0, 0))
            data += bytes([t]) + f2.to_bytes(4, "big") + bytes([f3])
        self.stream(num, b" /Type /XRef /Size %d /W [1 4 1] /Filter /FlateDecode" % size + extra,
                    zlib.compress(bytes(data), 6))
        self.data += b"startxref\n%d\n%%%%EOF\n" % (at if startxref is None else startxref)

    def write(self, name):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bytes(self.data))


def objstm(members, padding=b""):
    """Object stream body: (number, text) pairs, then optional padding after the objects."""
    body = bytearray()
    offsets = []
    for _, text in members:
        offsets.append(len(body))
        body += text + b"\n"
    head = b" ".join(b"%d %d" % (n, o) for (n, _), o in zip(members, offsets)) + b"\n"
    return head, head + bytes(body) + padding


PAGE_OBJECTS = [
    (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
    (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
    (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"),
]


def objstm_parse_failure():
    # The index sends the object stream's number to another object's bytes: loading it fails
    # while an object inside it is being resolved, and the index is rebuilt under that load.
    b = Builder()
    head, raw = objstm(PAGE_OBJECTS)
    b.obj(5, b"<< /Producer (decoy) >>")
    b.stream(6, b" /Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(head),
             zlib.compress(raw, 6))
    rows = {n: (2, 6, i) for i, (n, _) in enumerate(PAGE_OBJECTS)}
    rows[5] = (1, b.offsets[5], 0)
    rows[6] = (1, b.offsets[5] + 8, 0)  # inside object 5, on purpose
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write("objstm-parse-failure.pdf")


def nesting(name, word, count):
    b = Builder(header=b"%PDF-1.4\n")
    b.data += b"1 0 obj\n" + (word + b" ") * count + NL
    b.write(name)


def objstm_newer_version():
    # Object 4 (the document information) is first written plainly, then replaced by an update
    # that moves it into an object stream. The startxref offset is wrong, so the index is
    # rebuilt by scanning: the newer form must win.
    b = Builder()
    for n, text in PAGE_OBJECTS:
        b.obj(n, text)
    b.obj(4, b"<< /Title (Old title) >>")
    b.classic_xref([1, 2, 3, 4], b"/Root 1 0 R /Info 4 0 R")
    head, raw = objstm([(4, b"<< /Title (New title) >>")])
    b.stream(10, b" /Type /ObjStm /N 1 /First %d /Filter /FlateDecode" % len(head),
             zlib.compress(raw, 6))
    rows = {4: (2, 10, 0), 10: (1, b.offsets[10], 0)}
    b.xref_stream(11, rows, b" /Root 1 0 R /Info 4 0 R", startxref=17)
    b.write("objstm-newer-version.pdf")


def xref_stream_bomb():
    # A cross-reference stream of 8 entries whose data inflates to 64 MB.
    b = Builder()
    for n, text in PAGE_OBJECTS:
        b.obj(n, text)
    at = b.pos()
    rows = bytearray()
    for n in range(5):
        off = b.offsets.get(n, at if n == 4 else 0)
        rows += bytes([1 if n else 0]) + off.to_bytes(4, "big") + bytes([0 if n else 255])
    rows += bytes(64 << 20)
    b.stream(4, b" /Type /XRef /Size 5 /W [1 4 1] /Root 1 0 R /Filter /FlateDecode",
             zlib.compress(bytes(rows), 9))
    b.data += b"startxref\n%d\n%%%%EOF\n" % at
    b.write("xref-stream-bomb.pdf")


def objstm_bomb():
    # The page objects live in an object stream whose data goes on with 48 MB of spaces.
    b = Builder()
    head, raw = objstm(PAGE_OBJECTS, padding=b" " * (48 << 20))
    b.stream(6, b" /Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(head),
             zlib.compress(raw, 9))
    rows = {n: (2, 6, i) for i, (n, _) in enumerate(PAGE_OBJECTS)}
    rows[6] = (1, b.offsets[6], 0)
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write("objstm-bomb.pdf")


def huge_object_number(name, number):
    # Without the binary comment line the file is rewritten in full before signing; one object
    # with a huge number must not give a table with a line for every number below it.
    b = Builder(header=b"%PDF-1.4\n")
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra %d 0 R >>" % number)
    b.obj(2, PAGE_OBJECTS[1][1])
    b.obj(3, PAGE_OBJECTS[2][1])
    b.obj(number, b"(far away)")
    b.classic_xref([1, 2, 3, number], b"/Root 1 0 R")
    b.write(name)


def size_beyond_32_bits():
    b = Builder()
    for n, text in PAGE_OBJECTS:
        b.obj(n, text)
    b.classic_xref([1, 2, 3], b"/Root 1 0 R", size=3000000000)
    b.write("size-beyond-32-bits.pdf")


def huge_length():
    b = Builder()
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    b.obj(2, PAGE_OBJECTS[1][1])
    b.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    b.stream(4, b"", b"BT ET", length=9223372036854775000)
    b.classic_xref([1, 2, 3, 4], b"/Root 1 0 R")
    b.write("huge-length.pdf")


if __name__ == "__main__":
    objstm_parse_failure()
    nesting("obj-nesting.pdf", b"obj", 20000)
    nesting("trailer-nesting.pdf", b"trailer", 12000)
    objstm_newer_version()
    xref_stream_bomb()
    objstm_bomb()
    huge_object_number("huge-object-number.pdf", 8000000)
    huge_object_number("object-number-beyond-limit.pdf", 200000000)
    size_beyond_32_bits()
    huge_length()
