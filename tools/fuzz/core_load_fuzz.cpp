// libFuzzer target for the engine's reader: index arbitrary bytes, resolve every object, read
// and decode every stream, then write both an incremental update and a full rewrite. Any
// exception other than the engine's own error classes escapes and is reported as a crash.
// A full rewrite that reads nothing first, which copies unread objects from their source text,
// must give the very bytes of the rewrite that reads every object first; a difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/PDFCore.h"

namespace {

void Exercise(const std::string& bytes, bool rewrite) {
    TMemoryStream s(bytes);
    TPDFFile f(&s);
    try {
        f.Load();
    } catch (const EPDFError&) {
        return;
    }
    try {
        // The catalog first, as the document does: objects then load in another order than
        // the index's, reaching object streams through the objects they hold.
        if (auto* root = dynamic_cast<TPDFRef*>(f.Trailer()->GetItemByName("Root"))) {
            root->Obj();
        }
        for (std::int64_t i = 0; i < f.Root()->Count(); ++i) {
            TPDFIndirect* ind = f.Root()->RefAt(i)->Obj();
            if (ind == nullptr) {
                continue;
            }
            if (auto* st = dynamic_cast<TPDFStream*>(ind->Obj())) {
                st->Stream();
                try {
                    st->DecompressedStream();
                } catch (const EPDFError&) {
                }
            }
        }
        f.Encrypted();
        if (rewrite) {
            f.SetAssembleType(atReassemble);
        } else if (auto* root = dynamic_cast<TPDFRef*>(f.Trailer()->GetItemByName("Root"))) {
            if (TPDFIndirect* cat = root->Obj()) {
                if (auto* d = dynamic_cast<TPDFDictionary*>(cat->Obj())) {
                    d->AddName("ZsFuzz", "Touched", true);
                    cat->XrefAdd();
                }
            }
        }
        f.Save();
    } catch (const EPDFError&) {
    }
}

// The bytes of a full rewrite, or nothing when the engine refused the file or had to rebuild
// its index (a rebuild reads objects in another order, so the two forms may rightly differ).
std::string Rewrite(const std::string& bytes, bool readFirst, bool& comparable) {
    comparable = false;
    TMemoryStream s(bytes);
    TPDFFile f(&s);
    try {
        f.Load();
        if (readFirst) {
            for (std::int64_t i = 0; i < f.Root()->Count(); ++i)
                f.Root()->RefAt(i)->Obj();
        }
        if (f.XRefRebuilded())
            return {};
        f.SetAssembleType(atReassemble);
        f.Save();
    } catch (const EPDFError&) {
        return {};
    }
    comparable = !f.XRefRebuilded();
    s.SetPosition(0);
    return s.ReadString(static_cast<std::size_t>(s.Size()));
}

void CompareRewrites(const std::string& bytes) {
    bool copiedOk = false, readOk = false;
    const std::string copied = Rewrite(bytes, false, copiedOk);
    if (!copiedOk)
        return;
    const std::string read = Rewrite(bytes, true, readOk);
    if (readOk && copied != read) {
        std::fprintf(stderr, "full rewrite without reading differs from the one that reads\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Exercise(bytes, false);
    Exercise(bytes, true);
    // Two more passes per input: kept to the small inputs, where mutations find forms, so the
    // largest seeds stay well inside the run's time-out.
    if (size <= 65536)
        CompareRewrites(bytes);
    return 0;
}
