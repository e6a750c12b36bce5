#!/usr/bin/env python3
"""Writes the small PDFs used by the demo (resources/samples) and by the document tests
(tests/data/pdf/document). The files are committed; rerun this only to change them.

Every file is laid out by hand so that the cross-reference offsets are exact and each
fixture shows one property of the input: no AcroForm, an AcroForm with signature fields,
a page /Annots held by reference, a missing binary comment line, several pages.
"""
import os
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(ROOT, "..", ".."))


def build(objects, root=1, binary=True, version="1.7", info=None, eol=b"\n"):
    """objects: list of (number, bytes body). Returns the whole file."""
    out = bytearray(b"%PDF-" + version.encode() + eol)
    if binary:
        out += b"%\xe2\xe3\xcf\xd3" + eol
    offsets = {}
    for num, body in objects:
        offsets[num] = len(out)
        out += b"%d 0 obj" % num + eol + body + eol + b"endobj" + eol
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref" + eol + b"0 %d" % size + eol
    out += b"0000000000 65535 f\r\n"
    for n in range(1, size):
        if n in offsets:
            out += b"%010d 00000 n\r\n" % offsets[n]
        else:
            out += b"0000000000 65535 f\r\n"
    trailer = b"<< /Size %d /Root %d 0 R" % (size, root)
    if info:
        trailer += b" /Info %d 0 R" % info
    trailer += b" >>"
    out += b"trailer" + eol + trailer + eol + b"startxref" + eol + b"%d" % xref + eol + b"%%EOF" + eol
    return bytes(out)


def text_stream(lines, x=72, y=760, size=12, lead=16):
    ops = [b"BT", b"/F1 %d Tf" % size, b"%d TL" % lead, b"%d %d Td" % (x, y)]
    for line in lines:
        esc = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        ops.append(b"(" + esc.encode("latin-1") + b") Tj T*")
    ops.append(b"ET")
    data = b"\n".join(ops)
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def document(pages_text, media=b"[0 0 595 842]", catalog_extra=b"", extra_objects=(),
             page_extra=None, **kw):
    """Catalog 1, page tree 2, font 3, then page/content pairs, then extra objects."""
    n_pages = len(pages_text)
    page_nums = [4 + 2 * i for i in range(n_pages)]
    objs = [(1, b"<< /Type /Catalog /Pages 2 0 R" + catalog_extra + b" >>"),
            (2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % p for p in page_nums) +
             b"] /Count %d /MediaBox " % n_pages + media + b" >>"),
            (3, FONT)]
    for i, lines in enumerate(pages_text):
        extra = (page_extra or {}).get(i, b"")
        objs.append((page_nums[i], b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >>"
                     b" /Contents %d 0 R" % (page_nums[i] + 1) + extra + b" >>"))
        objs.append((page_nums[i] + 1, text_stream(lines)))
    objs.extend(extra_objects)
    return build(objs, **kw)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(path, len(data))


def samples():
    out = os.path.join(REPO, "resources", "samples")
    write(os.path.join(out, "lettera.pdf"), document([[
        "Spett.le Norvik S.r.l.",
        "",
        "Oggetto: conferma d'ordine n. 2026/118",
        "",
        "Con la presente confermiamo l'ordine in oggetto alle condizioni",
        "concordate. La consegna avverra entro trenta giorni.",
        "",
        "Distinti saluti",
    ]]))
    write(os.path.join(out, "contratto.pdf"), document([
        ["Contratto di fornitura - pagina %d di 3" % (i + 1), "",
         "Articolo %d. Le parti convengono quanto segue." % (i + 1)] for i in range(3)]))
    # A form with a text field and an empty signature field waiting for the signer.
    write(os.path.join(out, "modulo.pdf"), document(
        [["Modulo di richiesta", "", "Nome: ____________________", "", "Firma:"]],
        catalog_extra=b" /AcroForm 20 0 R",
        page_extra={0: b" /Annots [21 0 R 22 0 R]"},
        extra_objects=[
            (20, b"<< /Fields [21 0 R 22 0 R] /DA (/Helv 0 Tf 0 g ) >>"),
            (21, b"<< /FT /Tx /T (Nome) /Type /Annot /Subtype /Widget /Rect [120 690 320 710]"
                 b" /P 4 0 R /F 4 >>"),
            (22, b"<< /FT /Sig /T (FirmaRichiedente) /Type /Annot /Subtype /Widget"
                 b" /Rect [120 600 320 650] /P 4 0 R /F 4 >>"),
        ]))


def fixtures():
    out = os.path.join(REPO, "tests", "data", "pdf", "document")
    write(os.path.join(out, "plain.pdf"), document([["Plain one-page document"]]))
    write(os.path.join(out, "two-pages.pdf"), document([["Page one"], ["Page two"]],
                                                       page_extra={1: b" /Rotate 90"}))
    # No binary comment line after the header: the parser marks it for a full rewrite.
    write(os.path.join(out, "no-binary-line.pdf"), document([["No binary comment"]], binary=False))
    # AcroForm by reference with /SigFlags 1, two empty signature fields named Signature1 and
    # Signature3, and the page's /Annots held as a reference to an indirect array.
    write(os.path.join(out, "acroform.pdf"), document(
        [["Form with two empty signature fields"]],
        catalog_extra=b" /AcroForm 20 0 R",
        page_extra={0: b" /Annots 23 0 R"},
        extra_objects=[
            (20, b"<< /Fields [21 0 R 22 0 R] /SigFlags 1 /DA (/Helv 0 Tf 0 g ) >>"),
            (21, b"<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0]"
                 b" /P 4 0 R /F 132 >>"),
            (22, b"<< /FT /Sig /T (Signature3) /Type /Annot /Subtype /Widget /Rect [0 0 0 0]"
                 b" /P 4 0 R /F 132 >>"),
            (23, b"[21 0 R 22 0 R]"),
        ]))


if __name__ == "__main__":
    what = sys.argv[1:] or ["samples", "fixtures"]
    if "samples" in what:
        samples()
    if "fixtures" in what:
        fixtures()
