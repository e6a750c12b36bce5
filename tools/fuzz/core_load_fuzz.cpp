// libFuzzer target for the engine's reader: index arbitrary bytes, resolve every object, read
// and decode every stream, then write both an incremental update and a full rewrite. Any
// exception other than the engine's own error classes escapes and is reported as a crash.

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Exercise(bytes, false);
    Exercise(bytes, true);
    return 0;
}
