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


def prev_loop_xref_streams():
    # Two cross-reference streams whose /Prev point at each other.
    b = Builder()
    for n, text in PAGE_OBJECTS:
        b.obj(n, text)
    first = b.pos()
    rows = {n: (1, b.offsets[n], 0) for n, _ in PAGE_OBJECTS}
    # The first names the second (written next) as its /Prev; the second names the first.
    second = None
    b.xref_stream(4, rows, b" /Root 1 0 R /Prev 0000000000")
    second = b.pos()
    b.xref_stream(5, rows, b" /Root 1 0 R /Prev %d" % first)
    data = bytes(b.data).replace(b"/Prev 0000000000", b"/Prev %010d" % second, 1)
    b.data = bytearray(data)
    b.write("prev-loop-xref-streams.pdf")


def objstm_contains_itself():
    # The object stream lists its own number among its objects, and the catalog's entry sends
    # the reader into it.
    b = Builder()
    members = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"), (6, b"<< /Type /ObjStm >>"),
               (2, PAGE_OBJECTS[1][1]), (3, PAGE_OBJECTS[2][1])]
    head, raw = objstm(members)
    b.stream(6, b" /Type /ObjStm /N 4 /First %d /Filter /FlateDecode" % len(head),
             zlib.compress(raw, 6))
    rows = {n: (2, 6, i) for i, (n, _) in enumerate(members)}
    rows[6] = (2, 6, 1)
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write("objstm-contains-itself.pdf")


def objstm_nested():
    # Two object streams, each said to live inside the other.
    b = Builder()
    head, raw = objstm(PAGE_OBJECTS)
    b.stream(6, b" /Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(head),
             zlib.compress(raw, 6))
    b.stream(8, b" /Type /ObjStm /N 0 /First 0", b"")
    rows = {n: (2, 6, i) for i, (n, _) in enumerate(PAGE_OBJECTS)}
    rows[6] = (2, 8, 0)
    rows[8] = (2, 6, 0)
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write("objstm-nested.pdf")


def objstm_lies(name, n, first):
    b = Builder()
    head, raw = objstm(PAGE_OBJECTS)
    b.stream(6, b" /Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (n, first),
             zlib.compress(raw, 6))
    rows = {n_: (2, 6, i) for i, (n_, _) in enumerate(PAGE_OBJECTS)}
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write(name)


def xref_stream_raw(name, index, w, data, size=5):
    # A cross-reference stream with a given /Index, /W and data.
    b = Builder()
    for n, text in PAGE_OBJECTS:
        b.obj(n, text)
    at = b.pos()
    b.stream(4, b" /Type /XRef /Size %d /Index %s /W %s /Root 1 0 R /Filter /FlateDecode" %
             (size, index, w), zlib.compress(data, 6))
    b.data += b"startxref\n%d\n%%%%EOF\n" % at
    b.write(name)


def length_indirect(name, length_body):
    # /Length is a reference to object 4 itself, or to a stream.
    b = Builder()
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    b.obj(2, PAGE_OBJECTS[1][1])
    b.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    b.obj(4, b"<< /Length " + length_body + b" >>\nstream\nBT ET\nendstream")
    b.obj(5, b"<< /Length 5 0 R >>\nstream\nxx\nendstream")
    b.classic_xref([1, 2, 3, 4, 5], b"/Root 1 0 R")
    b.write(name)


def root_in_broken_objstm():
    # The trailer's /Root lives in an object stream whose data is not deflate data.
    b = Builder()
    b.obj(2, PAGE_OBJECTS[1][1])
    b.obj(3, PAGE_OBJECTS[2][1])
    b.stream(6, b" /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", b"\x78\x9cnot deflate")
    rows = {1: (2, 6, 0), 2: (1, b.offsets[2], 0), 3: (1, b.offsets[3], 0),
            6: (1, b.offsets[6], 0)}
    b.xref_stream(7, rows, b" /Root 1 0 R")
    b.write("root-in-broken-objstm.pdf")


def beyond_limit_xref_stream():
    # Object 200,000,000 indexed by a cross-reference stream with /Index: the file is signed
    # by an incremental update, never rewritten.
    big = 200000000
    b = Builder()
    for n, text in PAGE_OBJECTS[1:]:
        b.obj(n, text)
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra %d 0 R >>" % big)
    b.obj(big, b"(far away)")
    at = b.pos()
    data = bytearray(bytes([0, 0, 0, 0, 0, 255]))
    for n in (1, 2, 3):
        data += bytes([1]) + b.offsets[n].to_bytes(4, "big") + bytes([0])
    data += bytes([1]) + at.to_bytes(4, "big") + bytes([0])
    data += bytes([1]) + b.offsets[big].to_bytes(4, "big") + bytes([0])
    b.stream(4, b" /Type /XRef /Size %d /Index [0 5 %d 1] /W [1 4 1] /Root 1 0 R"
             b" /Filter /FlateDecode" % (big + 1, big), zlib.compress(bytes(data), 6))
    b.data += b"startxref\n%d\n%%%%EOF\n" % at
    b.write("beyond-limit-xref-stream.pdf")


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
    prev_loop_xref_streams()
    objstm_contains_itself()
    objstm_nested()
    objstm_lies("objstm-n-too-large.pdf", 2000000000, 12)
    objstm_lies("objstm-first-beyond-data.pdf", 3, 1 << 40)
    objstm_lies("objstm-first-negative.pdf", 3, -5)
    xref_stream_raw("xref-index-negative.pdf", b"[-5 3 2147483647 2]", b"[1 4 1]", bytes(30))
    xref_stream_raw("xref-index-huge.pdf", b"[0 9223372036854775807]", b"[1 4 1]", bytes(30))
    xref_stream_raw("xref-w-zero.pdf", b"[0 5]", b"[0 0 0]", bytes(30))
    xref_stream_raw("xref-w-huge.pdf", b"[0 5]", b"[1 2147483647 1]", bytes(30))
    xref_stream_raw("xref-w-negative.pdf", b"[0 5]", b"[1 -4 1]", bytes(30))
    length_indirect("length-self-reference.pdf", b"4 0 R")
    length_indirect("length-stream-reference.pdf", b"5 0 R")
    root_in_broken_objstm()
    beyond_limit_xref_stream()
