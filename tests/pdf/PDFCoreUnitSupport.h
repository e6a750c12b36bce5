/*
 * Assembles PDF files as strings, recording each object's offset as it is appended so that the
 * cross-reference data written afterwards matches the bytes. ClassicPdf does this from fields a
 * test can change before Build, and XRefStreamPdf yields one fixed file with compressed objects.
 * Bytes, Dict and QpdfCheck then inspect what the engine made of such a file: its raw bytes, a
 * parsed dictionary, or qpdf's verdict.
 */
#pragma once
// Builders of small PDFs for the core's tests: exact offsets, and switches for the
// irregularities the reader has to notice.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pdf/PDFCore.h"

namespace coretest {

// Classic file: objects numbered as given, one table, one trailer.
struct ClassicPdf {
    // The default is 15 bytes long, so the first object starts at offset 15.
    std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Written in this order, all with generation 0. Number 1 has to be the catalog, because the
    // trailer's /Root names it.
    std::vector<std::pair<int, std::string>> objects;  // number, content between obj/endobj
    // Two bytes here give the 20-byte entries that the format requires.
    std::string entryEnd = "\r\n";                     // bytes after each 18-byte entry
    std::string afterObj = "\n";
    std::string trailerExtra;
    std::string tail = "\n";  // after "%%EOF"
    // Filled by Build, so it is read only after a call; a later Build overwrites the offsets of
    // the objects it writes.
    std::map<int, std::size_t> offsets;
    std::size_t xrefPos = 0;

    std::string Build() {
        std::string out = header;
        int maxN = 0;
        for (auto& [n, body] : objects) {
            offsets[n] = out.size();
            out += std::to_string(n) + " 0 obj" + afterObj + body + "\nendobj\n";
            maxN = std::max(maxN, n);
        }
        xrefPos = out.size();
        out += "xref\n0 " + std::to_string(maxN + 1) + "\n0000000000 65535 f" + entryEnd;
        for (int n = 1; n <= maxN; ++n) {
            char line[32];
            // A number missing between 1 and the highest gets a free entry: with objects 1 to 4
            // and 7, entries 5 and 6 are free. Using count avoids inserting an offset for the gap.
            if (offsets.count(n))
                std::snprintf(line, sizeof line, "%010zu 00000 n", offsets[n]);
            else
                std::snprintf(line, sizeof line, "0000000000 00000 f");
            out += line + entryEnd;
        }
        out += "trailer\n<< /Size " + std::to_string(maxN + 1) + " /Root 1 0 R" + trailerExtra +
               " >>\nstartxref\n" + std::to_string(xrefPos) + "\n%%EOF" + tail;
        return out;
    }
};

// Object n sits at index n - 1, which tests use to replace a body. The stream's /Length 7 is the
// size of "BT ET q".
inline std::vector<std::pair<int, std::string>> MinimalObjects() {
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
            {4, "<< /Length 7 >>\nstream\nBT ET q\nendstream"}};
}

// File indexed by a compressed cross-reference stream (PNG Up predictor) whose objects 2 and 3
// live in object stream 5.
inline std::string XRefStreamPdf(std::size_t* xrefPosOut = nullptr) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> ofs;
    auto obj = [&](int n, const std::string& body) {
        ofs[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(4, "<< /Length 7 >>\nstream\nBT ET q\nendstream");
    std::string o2 = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string o3 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    // Pairs of object number and offset, counted from /First. The first body has 41 characters and
    // a space follows it, so the second starts at 42; the head is "2 0 3 42 " and /First is 9.
    std::string head = "2 0 3 " + std::to_string(o2.size() + 1) + " ";
    std::string packed = PDFDeflate(head + o2 + " " + o3);
    obj(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(head.size()) +
               " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
               packed + "\nendstream");
    std::size_t xpos = out.size();
    // rows: type(1) offset(2) gen/index(1)
    std::vector<std::string> rows;
    // The offset field has two bytes, high byte first, so offsets must stay below 65536: 300
    // becomes 0x01 0x2C.
    auto row = [&](int t, unsigned f2, unsigned f3) {
        rows.push_back(std::string{static_cast<char>(t), static_cast<char>(f2 >> 8),
                                   static_cast<char>(f2 & 0xFF), static_cast<char>(f3)});
    };
    // Rows must follow object numbers 0 to 6, since the dictionary has no /Index and the row's
    // place is its number.
    row(0, 0, 255);
    row(1, static_cast<unsigned>(ofs[1]), 0);
    // For type 2 the second field is the number of the object stream, 5, and the third the index
    // inside it.
    row(2, 5, 0);
    row(2, 5, 1);
    row(1, static_cast<unsigned>(ofs[4]), 0);
    row(1, static_cast<unsigned>(ofs[5]), 0);
    // The cross-reference stream lists itself, at the offset taken before it is appended.
    row(1, static_cast<unsigned>(xpos), 0);
    std::string raw, prev(4, '\0');
    for (auto& r : rows) {
        // Each row is preceded by the PNG filter tag 2 (Up) and stored as differences from the row
        // above, modulo 256; the first is compared with zeros. The rows 2 0 5 0 and 2 0 5 1 make
        // the second one 0 0 0 1 after its tag.
        raw += '\x02';
        for (int i = 0; i < 4; ++i)
            raw += static_cast<char>(r[i] - prev[i]);
        prev = r;
    }
    std::string z = PDFDeflate(raw);
    out +=
        "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Root 1 0 R /Filter /FlateDecode "
        "/DecodeParms << /Columns 4 /Predictor 12 >> /Length " +
        std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream\nendobj\nstartxref\n" +
        std::to_string(xpos) + "\n%%EOF\n";
    if (xrefPosOut)
        *xrefPosOut = xpos;
    return out;
}

// The bytes of a stream, for assertions.
inline std::string Bytes(TStream& s) {
    // The position is put back so that looking at the bytes does not disturb a stream still in
    // use.
    std::int64_t save = s.Position();
    s.SetPosition(0);
    std::string b = s.ReadString(static_cast<std::size_t>(s.Size()));
    s.SetPosition(save);
    return b;
}

// Gives null when the reference, its object or a dictionary inside it is absent, so a test can
// check for any of these in one step.
inline TPDFDictionary* Dict(TPDFFile& f, int n) {
    TPDFRef* r = f.FindObj(n, 0);
    TPDFIndirect* ind = r ? r->Obj() : nullptr;
    return ind ? dynamic_cast<TPDFDictionary*>(ind->Obj()) : nullptr;
}

// Runs qpdf --check on bytes; returns its exit code (0 clean, 3 warnings) or -1 without qpdf.
inline int QpdfCheck(const std::string& bytes, std::string* output = nullptr) {
    char path[] = "/tmp/zs_core_qpdfXXXXXX";
    // Replaces the X's in path itself, which is why path is a writable array and serves later for
    // the command and the removal.
    int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Flushes the bytes and closes fd too; qpdf must not start before this.
    std::fclose(f);
    std::string cmd = std::string("qpdf --check '") + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p))
        text += buf;
    int rc = p ? pclose(p) : -1;
    std::remove(path);
    if (output)
        *output = text;
    // The command goes through a shell, which exits with 127 when it finds no qpdf, so callers
    // test for that as well as for -1.
    return rc < 0 ? -1 : WEXITSTATUS(rc);
}

}  // namespace coretest
