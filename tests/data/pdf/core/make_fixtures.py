#!/usr/bin/env python3
"""Writes the small PDF fixtures of the engine's input/output tests.

Every file is built byte by byte so that the offsets in its cross-reference data are exact
(or exactly wrong, where the damage is the point). Run from anywhere; the files land next to
this script. The output is deterministic, so re-running it changes nothing in git.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = b"\r\n"
BINARY_LINE = b"%\xe2\xe3\xcf\xd3\r\n"


class Builder:
    """Accumulates a PDF body and remembers where each object starts."""

    def __init__(self, header=b"%PDF-1.4\r\n", binary=True):
        self.data = bytearray(header)
        if binary:
            self.data += BINARY_LINE
        self.offsets = {}  # object number -> offset

    def pos(self):
        return len(self.data)

    def raw(self, b):
        self.data += b

    def obj(self, num, body, gen=0, eol=CRLF, close=b"endobj"):
        self.offsets[num] = self.pos()
        self.data += b"%d %d obj" % (num, gen) + eol + body + CRLF + close + CRLF

    def stream_obj(self, num, dict_extra, content, length=None):
        if length is None:
            length = len(content)
        body = (b"<< /Length %d" % length + dict_extra + b" >>\r\nstream\r\n" + content +
                b"\r\nendstream")
        self.obj(num, body)

    def classic_xref(self, size, trailer_extra, entry_eol=CRLF, subsections=None,
                     startxref_line=None, eof=b"%%EOF", startxref_value=None):
        """Appends a classic table covering 0..size-1 (or the given subsections)."""
        xref_pos = self.pos()
        out = bytearray(b"xref\r\n")
        if subsections is None:
            subsections = [(0, size)]
        for first, count in subsections:
            out += b"%d %d\r\n" % (first, count)
            for n in range(first, first + count):
                if n == 0:
                    out += b"0000000000 65535 f" + entry_eol
                elif n in self.offsets:
                    out += b"%010d 00000 n" % self.offsets[n] + entry_eol
                else:
                    out += b"0000000000 00000 f" + entry_eol
        out += b"trailer\r\n<< /Size %d" % size + trailer_extra + b" >>\r\n"
        if startxref_line is None:
            out += b"startxref\r\n%d\r\n" % (xref_pos if startxref_value is None else startxref_value)
        else:
            out += startxref_line % (xref_pos if startxref_value is None else startxref_value)
        out += eof
        self.data += out
        return xref_pos

    def write(self, name):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bytes(self.data))


def png_encode(rows, columns):
    """PNG-predicts rows of `columns` bytes, cycling through every filter type 0..4."""

    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        if pa <= pb and pa <= pc:
            return a
        return b if pb <= pc else c

    out = bytearray()
    prev = bytes(columns)
    for i, row in enumerate(rows):
        ftype = i % 5
        enc = bytearray()
        for j in range(columns):
            a = row[j - 1] if j > 0 else 0
            b = prev[j]
            c = prev[j - 1] if j > 0 else 0
            if ftype == 0:
                pred = 0
            elif ftype == 1:
                pred = a
            elif ftype == 2:
                pred = b
            elif ftype == 3:
                pred = (a + b) // 2
            else:
                pred = paeth(a, b, c)
            enc.append((row[j] - pred) & 0xFF)
        out.append(ftype)
        out += enc
        prev = row
    return bytes(out)


def xref_row(widths, t, f2, f3):
    def field(value, width):
        return value.to_bytes(width, "big") if width else b""

    return field(t, widths[0]) + field(f2, widths[1]) + field(f3, widths[2])


CONTENT_1 = b"BT /F1 24 Tf 72 720 Td (Page one) Tj ET"
CONTENT_2 = b"BT /F1 24 Tf 72 720 Td (Page two) Tj ET"


def common_objects(b):
    """Objects 1..11: catalog, page tree with two pages, contents, info, font and loose values.

    Object 10 is the indirect /Length of the second page's contents.
    """
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>")
    b.obj(2, b"<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>")
    b.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             b"/Resources << /Font << /F1 6 0 R >> >> >>")
    b.stream_obj(4, b"", CONTENT_1)
    b.obj(5, b"<< /Producer (ZeltaSign test fixture) /Title (Classic) >>")
    b.obj(6, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    b.obj(7, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 8 0 R "
             b"/Resources << /Font << /F1 6 0 R >> >> >>")
    b.offsets[8] = b.pos()
    b.raw(b"8 0 obj\r\n<< /Length 10 0 R >>\r\nstream\r\n" + CONTENT_2 +
          b"\r\nendstream\r\nendobj\r\n")
    b.obj(9, b"[ 1 2.5 -3 /Name (lit) <414243> true null ]")
    b.obj(10, b"%d" % len(CONTENT_2))
    b.obj(11, b"(a string object)")


TRAILER = b" /Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> " \
          b"<00112233445566778899AABBCCDDEEFF>]"


def classic():
    b = Builder()
    common_objects(b)
    b.classic_xref(12, TRAILER)
    return b


def make_classic():
    classic().write("classic.pdf")


def make_classic_eol_variants():
    # "%%EOF" followed by several kilobytes of zero bytes: the backward search has to cross
    # more than one 1024-byte window.
    b = classic()
    b.raw(b"\n" + bytes(5000))
    b.write("eof-padding.pdf")

    b = Builder()
    common_objects(b)
    b.classic_xref(12, TRAILER, startxref_line=b"startxref %d\r\n", eof=b"%%EOF\r\n")
    b.write("startxref-same-line.pdf")


def make_damaged_classic():
    # startxref points into the middle of object 3.
    b = Builder()
    common_objects(b)
    b.classic_xref(12, TRAILER, startxref_value=b.offsets[3] + 20)
    b.write("xref-offset-wrong.pdf")

    # Entries that end with space + LF instead of CR LF: readable, but the table is irregular.
    b = Builder()
    common_objects(b)
    b.classic_xref(12, TRAILER, entry_eol=b" \n")
    b.write("xref-space-lf.pdf")

    # No binary comment line after the header.
    b = Builder(binary=False)
    common_objects(b)
    b.classic_xref(12, TRAILER)
    b.write("no-binary-line.pdf")

    # Header whose version does not convert.
    b = Builder(header=b"%PDF-x.y\r\n")
    common_objects(b)
    b.classic_xref(12, TRAILER)
    b.write("bad-version.pdf")

    # /Prev pointing at the section itself.
    b = Builder()
    common_objects(b)
    pos = b.pos()
    b.classic_xref(12, TRAILER + b" /Prev %d" % pos)
    b.write("prev-cycle.pdf")

    # An object closed by the misspelt keyword.
    b = Builder()
    common_objects(b)
    b.offsets[12] = b.pos()
    b.raw(b"12 0 obj\r\n<< /Misspelt true >>\r\nenbobj\r\n")
    b.classic_xref(13, TRAILER)
    b.write("enbobj.pdf")

    # "obj" followed by a space rather than an end of line.
    b = Builder()
    common_objects(b)
    b.obj(12, b"<< /SameLine true >>", eol=b" ")
    b.classic_xref(13, TRAILER)
    b.write("obj-same-line.pdf")

    # /Length 10 bytes shorter than the content: the "endstream" search reads it in full.
    b = Builder()
    common_objects(b)
    long_content = b"q 1 0 0 1 0 0 cm 0 0 m 100 100 l S Q % ten more bytes at the end"
    b.stream_obj(12, b"", long_content, length=len(long_content) - 10)
    b.classic_xref(13, TRAILER)
    b.write("short-length.pdf")

    # Objects 12 and 13 share an offset; the bytes there are "13 0 obj".
    b = Builder()
    common_objects(b)
    b.obj(13, b"<< /Owner 13 >>")
    b.offsets[12] = b.offsets[13]
    b.classic_xref(14, TRAILER)
    b.write("shared-offset.pdf")


def make_updated():
    # An original followed by one incremental update that changes the catalog and adds 12.
    b = classic()
    b.raw(CRLF)
    prev = b.data.rfind(b"startxref\r\n") + len(b"startxref\r\n")
    prev_pos = int(b.data[prev:b.data.index(b"\r\n", prev)])
    b.offsets = {}
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R /Updated 12 0 R >>")
    b.obj(12, b"(added by the update)")
    b.classic_xref(13, TRAILER + b" /Prev %d" % prev_pos, subsections=[(0, 2), (12, 1)])
    b.write("updated.pdf")


def xref_stream_file(name, widths, columns_predictor, with_objstm, stale=True,
                     startxref_value=None):
    """A 1.5 file whose only cross-reference section is a compressed, predicted stream."""
    b = Builder(header=b"%PDF-1.5\r\n")
    types = {}  # number -> (type, f2, f3)
    if with_objstm and stale:
        # A stale uncompressed copy of object 1 that no index entry points at: object 1 must
        # come from the object stream.
        b.raw(b"1 0 obj\r\n<< /Type /Catalog /Stale true >>\r\nendobj\r\n")
    if with_objstm:
        members = [
            (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
            (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
            (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"),
            (5, b"<< /Producer (object stream fixture) >>"),
        ]
        head = b" ".join(b"%d %d" % (n, 0) for n, _ in members)
        offsets = []
        body = bytearray()
        for n, text in members:
            offsets.append(len(body))
            body += text + b"\n"
        head = b" ".join(b"%d %d" % (n, off) for (n, _), off in zip(members, offsets)) + b"\n"
        raw = head + bytes(body)
        comp = zlib.compress(raw, 6)
        b.stream_obj(6, b" /Type /ObjStm /N %d /First %d /Filter /FlateDecode" %
                     (len(members), len(head)), comp)
        for i, (n, _) in enumerate(members):
            types[n] = (2, 6, i)
        b.stream_obj(4, b"", CONTENT_1)
        types[4] = (1, b.offsets[4], 0)
        types[6] = (1, b.offsets[6], 0)
        size = 8
        xref_num = 7
        trailer_extra = b" /Root 1 0 R /Info 5 0 R /Index [0 8]"
    else:
        b.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        b.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        b.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
        b.stream_obj(4, b"", CONTENT_1)
        b.obj(5, b"<< /Producer (cross-reference stream fixture) >>")
        for n in range(1, 6):
            types[n] = (1, b.offsets[n], 0)
        size = 8  # object 6 is free
        xref_num = 7
        trailer_extra = b" /Root 1 0 R /Info 5 0 R"
    xref_pos = b.pos()
    types[xref_num] = (1, xref_pos, 0)
    rows = []
    for n in range(size):
        if n == 0:
            rows.append(xref_row(widths, 0, 0, 255 if widths[2] else 0))
        elif n in types:
            rows.append(xref_row(widths, *types[n]))
        else:
            rows.append(xref_row(widths, 0, 0, 0))
    columns = sum(widths)
    if columns_predictor:
        data = zlib.compress(png_encode(rows, columns), 6)
        parms = b" /DecodeParms << /Predictor 12 /Columns %d >>" % columns
    else:
        data = zlib.compress(b"".join(rows), 6)
        parms = b""
    w = b"[%d %d %d]" % tuple(widths)
    b.offsets[xref_num] = xref_pos
    b.stream_obj(xref_num, b" /Type /XRef /Size %d /W %s /Filter /FlateDecode%s%s" %
                 (size, w, parms, trailer_extra), data)
    b.raw(b"startxref\r\n%d\r\n%%%%EOF\r\n" %
          (xref_pos if startxref_value is None else startxref_value))
    b.write(name)


def make_hybrid():
    # Classic table for objects 0..4 and 6..7, plus /XRefStm: a stream that also lists object 5,
    # which lives in object stream 6 and is free in the classic table (as office suites write
    # them). The catalog refers to object 5, so a reader that ignores the stream loses it.
    b = Builder(header=b"%PDF-1.5\r\n")
    b.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>")
    b.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    b.stream_obj(4, b"", CONTENT_1)
    head = b"5 0\n"
    raw = head + b"<< /InObjectStream true >>\n"
    b.stream_obj(6, b" /Type /ObjStm /N 1 /First %d /Filter /FlateDecode" % len(head),
                 zlib.compress(raw, 6))
    xs_pos = b.pos()
    widths = (1, 4, 1)
    rows = xref_row(widths, 2, 6, 0) + xref_row(widths, 1, b.offsets[6], 0) + \
        xref_row(widths, 1, xs_pos, 0)
    b.offsets[7] = xs_pos
    b.stream_obj(7, b" /Type /XRef /Size 8 /W [1 4 1] /Index [5 3] /Filter /FlateDecode",
                 zlib.compress(rows, 6))
    b.classic_xref(8, b" /Root 1 0 R /XRefStm %d" % xs_pos)
    b.write("hybrid.pdf")


def make_garbage():
    with open(os.path.join(HERE, "not-a-pdf.pdf"), "wb") as f:
        f.write(b"This is plain text, not a PDF document.\n" * 4)
    with open(os.path.join(HERE, "truncated.pdf"), "wb") as f:
        f.write(bytes(classic().data[:300]))


if __name__ == "__main__":
    make_classic()
    make_classic_eol_variants()
    make_damaged_classic()
    make_updated()
    xref_stream_file("xref-stream.pdf", (1, 2, 1), True, False)
    xref_stream_file("object-streams.pdf", (1, 4, 1), True, True)
    xref_stream_file("xref-stream-plain.pdf", (0, 3, 1), False, False)
    # The index has to be rebuilt by scanning, and only the stream knows the compressed objects.
    xref_stream_file("object-streams-offset-wrong.pdf", (1, 4, 1), True, True, stale=False,
                     startxref_value=12)
    make_hybrid()
    make_garbage()
