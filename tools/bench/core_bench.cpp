// Measures the engine's reader and incremental writer on a large generated document.
//   core_bench generate FILE [OBJECTS] [MEGABYTES] [PAGES] [crlf|splf]   writes the test
//       document (PAGES 0: as many as the objects allow; splf: table lines end in space + LF)
//   core_bench load FILE     Load + catalog + whole page tree
//   core_bench update FILE   Load + change the catalog + incremental save (FILE is modified)
// Each measuring mode prints one line "<mode> wall_ms=<ms> peak_rss_kb=<kb> <details>"; run
// each in its own process so the peak memory belongs to that operation alone.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pdf/PDFCore.h"

namespace {

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Document of about `megabytes` MB: a catalog, a two-level page tree of `pages` pages (one
// content stream and one resource dictionary each), and as many form XObjects as needed to
// reach `objects` objects, all listed in the first page's resources. Most bytes sit in the
// content streams. `spaceLf` ends every cross-reference line in space + LF instead of CR + LF.
int Generate(const std::string& path, long objects, long megabytes, long pages, bool spaceLf) {
    const long nodes = pages > 0 ? std::max(1L, std::min(250L, pages / 4)) : 250;
    if (pages <= 0) {
        pages = (objects - 2 - nodes) / 3;
    }
    const long fillers = std::max(0L, objects - 2 - nodes - 3 * pages);
    const long perNode = (pages + nodes - 1) / nodes;
    const long streamBytes = megabytes * 1024 * 1024 / (pages + fillers);
    // Numbers: 1 catalog, 2 root of the tree, 3..2+nodes inner nodes, then per page i:
    // page, contents, resources; then the form XObjects.
    auto pageNum = [&](long i) { return 3 + nodes + 3 * i; };
    auto fillerNum = [&](long i) { return pageNum(pages) + i; };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(fillerNum(fillers)), 0);
    std::int64_t pos = 0;
    auto put = [&](const std::string& s) {
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        pos += static_cast<std::int64_t>(s.size());
    };
    auto obj = [&](long n, const std::string& body) {
        offsets[static_cast<std::size_t>(n)] = pos;
        put(std::to_string(n) + " 0 obj\r\n" + body + "\r\nendobj\r\n");
    };
    // Drawing operators, varied so nothing is trivially repetitive.
    std::string content;
    std::uint32_t seed = 12345;
    auto makeContent = [&]() {
        content.clear();
        while (static_cast<long>(content.size()) < streamBytes - 40) {
            seed = seed * 1664525u + 1013904223u;
            content += std::to_string(seed % 595) + " " + std::to_string((seed >> 10) % 842) +
                       " m " + std::to_string((seed >> 3) % 595) + " 0 l S\n";
        }
    };
    put("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n");
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (long k = 0; k < nodes; ++k) {
        kids += std::to_string(3 + k) + " 0 R ";
    }
    obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (long k = 0; k < nodes; ++k) {
        std::string nk;
        long count = 0;
        for (long i = k * perNode; i < std::min(pages, (k + 1) * perNode); ++i, ++count) {
            nk += std::to_string(pageNum(i)) + " 0 R ";
        }
        obj(3 + k, "<< /Type /Pages /Parent 2 0 R /Kids [" + nk + "] /Count " +
                       std::to_string(count) + " >>");
    }
    for (long i = 0; i < pages; ++i) {
        const long node = i / perNode;
        const long p = pageNum(i);
        obj(p, "<< /Type /Page /Parent " + std::to_string(3 + node) +
                   " 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(p + 1) +
                   " 0 R /Resources " + std::to_string(p + 2) + " 0 R >>");
        makeContent();
        obj(p + 1, "<< /Length " + std::to_string(content.size()) + " >>\r\nstream\r\n" + content +
                       "\r\nendstream");
        std::string resources = "<< /ProcSet [/PDF]";
        if (i == 0 && fillers > 0) {
            resources += " /XObject <<";
            for (long f = 0; f < fillers; ++f) {
                resources +=
                    " /X" + std::to_string(f) + " " + std::to_string(fillerNum(f)) + " 0 R";
            }
            resources += " >>";
        }
        obj(p + 2, resources + " >>");
    }
    for (long f = 0; f < fillers; ++f) {
        makeContent();
        obj(fillerNum(f), "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Length " +
                              std::to_string(content.size()) + " >>\r\nstream\r\n" + content +
                              "\r\nendstream");
    }
    const std::int64_t xref = pos;
    const long size = fillerNum(fillers);
    const char* eol = spaceLf ? " \n" : "\r\n";
    put("xref\r\n0 " + std::to_string(size) + "\r\n0000000000 65535 f" + eol);
    char line[32];
    for (long n = 1; n < size; ++n) {
        std::snprintf(line, sizeof line, "%010lld 00000 n%s",
                      static_cast<long long>(offsets[static_cast<std::size_t>(n)]), eol);
        put(line);
    }
    put("trailer\r\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\r\nstartxref\r\n" +
        std::to_string(xref) + "\r\n%%EOF\r\n");
    out.close();
    std::cout << "generated " << path << " objects=" << size - 1 << " pages=" << pages
              << " bytes=" << pos << "\n";
    return out ? 0 : 1;
}

long WalkPages(TPDFDictionary* node, int depth) {
    if (node == nullptr || depth > 64) {
        return 0;
    }
    if (PDFGetName(node, "Type") == "Page") {
        return 1;
    }
    long n = 0;
    if (TPDFArray* kids = PDFGetArray(node, "Kids")) {
        for (std::int64_t i = 0; i < kids->Count(); ++i) {
            n += WalkPages(dynamic_cast<TPDFDictionary*>(PDFResolve(kids->Items(i))), depth + 1);
        }
    }
    return n;
}

int Measure(const std::string& mode, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    // "rewrite" writes the whole file again, as signing does for a file with no signature yet
    // whose layout asks for it; "update" appends.
    const bool rewrite = mode == "rewrite";
    const bool update = mode == "update" || rewrite;
    TFileStream s(path, update ? TFileStream::fmOpenReadWrite : TFileStream::fmOpenRead);
    TPDFFile f(&s);
    // The copy is built in a file beside the document, as signing does, so that peak memory is
    // the engine's own and not a whole-file buffer. It goes on every way out, a failure included;
    // the guard is declared first so the stream is closed before the file is removed.
    struct TRemoveScratch {
        std::string path;
        ~TRemoveScratch() {
            if (!path.empty())
                std::remove(path.c_str());
        }
    } scratchFile;
    std::unique_ptr<TFileStream> scratch;
    if (rewrite) {
        scratchFile.path = path + ".rewrite";
        scratch = std::make_unique<TFileStream>(scratchFile.path, TFileStream::fmCreate);
        f.OnCreateTemporaryStream = [&](TPDFFile*, TStream*& st, bool& freeOnClose) {
            st = scratch.get();
            freeOnClose = false;
        };
    }
    f.Load();
    auto* root = dynamic_cast<TPDFRef*>(f.Trailer()->GetItemByName("Root"));
    TPDFIndirect* cat = root ? root->Obj() : nullptr;
    auto* dict = cat ? dynamic_cast<TPDFDictionary*>(cat->Obj()) : nullptr;
    if (dict == nullptr) {
        std::cerr << "no catalog\n";
        return 1;
    }
    std::string details;
    if (update) {
        dict->AddName("ZsBench", "Touched", true);
        cat->XrefAdd();
        if (rewrite)
            f.SetAssembleType(atReassemble);
        f.Save();
        s.Flush();
        details = "size=" + std::to_string(s.Size());
        // Releasing the scratch file is part of a rewrite, as releasing the working copy is part
        // of signing: timed here, not left to the guard after the clock has stopped.
        scratch.reset();
        if (!scratchFile.path.empty()) {
            std::remove(scratchFile.path.c_str());
            scratchFile.path.clear();
        }
    } else {
        details = "pages=" + std::to_string(WalkPages(PDFGetDictionary(dict, "Pages"), 0)) +
                  " objects=" + std::to_string(f.Root()->Count());
    }
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s wall_ms=%.1f peak_rss_kb=%ld %s\n", mode.c_str(), ms, PeakRssKb(),
                details.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "generate") {
        const long objects = argc > 3 ? std::atol(argv[3]) : 100000;
        const long megabytes = argc > 4 ? std::atol(argv[4]) : 200;
        const long pages = argc > 5 ? std::atol(argv[5]) : 0;
        const bool spaceLf = argc > 6 && std::string(argv[6]) == "splf";
        return Generate(argv[2], objects, megabytes, pages, spaceLf);
    }
    if (argc == 3 && (std::string(argv[1]) == "load" || std::string(argv[1]) == "update" ||
                      std::string(argv[1]) == "rewrite")) {
        try {
            return Measure(argv[1], argv[2]);
        } catch (const EPDFError& e) {
            std::cerr << e.ClassName() << ": " << e.what() << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "usage: core_bench generate FILE [OBJECTS] [MEGABYTES] [PAGES] [crlf|splf] | load "
                 "FILE | "
                 "update FILE | rewrite FILE\n";
    return 2;
}
