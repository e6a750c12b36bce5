// Writing side of TPDFFile: incremental update (classic table, cross-reference stream or both)
// and full rewrite.

#include <algorithm>
#include <cstdio>

#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"
#include "pdf/PDFCoreWriterVerbatim.h"

namespace {

const std::string kCRLF = "\r\n";
// The highest object number the format allows (8,388,607).
constexpr std::int32_t kMaxObjectNumber = (1 << 23) - 1;

std::string EntryLine(std::int64_t ofs, std::int32_t gen, bool inUse) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010lld %05d %c\r\n", static_cast<long long>(inUse ? ofs : 0),
                  static_cast<int>(gen), inUse ? 'n' : 'f');
    return buf;
}

TPDFReal* NewInt(TPDFFile* f, std::int64_t v, bool spaced) {
    auto* r = new TPDFReal(f);
    r->SetIntValue(v);
    if (!spaced)
        r->SetAfter("");
    return r;
}

// Array of numbers written "[a b c]".
TPDFArray* NumberArray(TPDFFile* f, const std::vector<std::int64_t>& values) {
    auto* a = new TPDFArray(f);
    a->SetBefore("");
    for (std::int64_t v : values)
        a->Add(NewInt(f, v, false));
    a->SetRender(true);
    return a;
}

}  // namespace

void TPDFFile::Save() {
    if (fAssembleType == atReassemble)
        SaveReassemble();
    else
        SaveIncremental();
}

void TPDFFile::WriteClassicTable(TStream& s, std::vector<TPDFXrefEntry> entries,
                                 bool withStartXref) {
    std::int64_t p = s.Position();
    std::string out = "xref\r\n";
    std::sort(entries.begin(), entries.end(), [](const TPDFXrefEntry& a, const TPDFXrefEntry& b) {
        return std::pair(a.GenN, a.ObjN) < std::pair(b.GenN, b.ObjN);
    });
    bool any = false;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i + 1;
        while (j < entries.size() &&
               static_cast<std::int64_t>(entries[j].ObjN) == entries[j - 1].ObjN + std::int64_t{1})
            ++j;
        std::int32_t first = entries[i].ObjN;
        std::size_t n = j - i;
        if (first == 1) {
            out += "0 " + std::to_string(n + 1) + kCRLF;
            out += "0000000000 65535 f\r\n";
        } else {
            out += std::to_string(first) + " " + std::to_string(n) + kCRLF;
        }
        for (std::size_t k = i; k < j; ++k)
            out += EntryLine(entries[k].Ofs, entries[k].GenN, entries[k].Ofs != 0);
        any = true;
        i = j;
    }
    if (!any)
        out += "0 0\r\n";
    out += "trailer\r\n";
    s.WriteString(out);
    fTrailer->SetOffset(s.Position());
    s.WriteString(fTrailer->Data());
    if (withStartXref)
        s.WriteString("\r\nstartxref\r\n" + std::to_string(p) + "\r\n%%EOF\r\n");
    else
        s.WriteString(kCRLF);
}

std::int32_t TPDFFile::WriteXRefStream(TStream& s, std::vector<TPDFXrefEntry> entries,
                                       bool withStartXref) {
    auto* st = new TPDFStream(this);
    st->SetBefore(FNewLine);
    st->SetCR2(FNewLine);
    auto* dict = new TPDFDictionary(this);
    dict->SetAfter(FNewLine);
    st->SetDict(dict);
    std::int64_t p = s.Position();
    std::int32_t m = 0;
    for (auto& e : entries)
        m = std::max(m, e.ObjN);
    // The stream itself takes the next number, which must still be within the format's limit.
    if (m >= kMaxObjectNumber)
        throw EPDFError(pdfcode::InvalidObjectOrGeneration, "Invalid object or generation number");
    std::sort(entries.begin(), entries.end(), [](const TPDFXrefEntry& a, const TPDFXrefEntry& b) {
        return std::pair(a.ObjN, a.GenN) < std::pair(b.ObjN, b.GenN);
    });
    // Offsets beyond 4 GB need a wider second field.
    std::int64_t maxOfs = p;
    for (auto& e : entries)
        maxOfs = std::max(maxOfs, e.Ofs);
    int w1 = 4;
    while (w1 < 8 && (maxOfs >> (8 * w1)) != 0)
        ++w1;
    std::string records;
    std::vector<std::int64_t> index;
    auto record = [&](int type, std::int64_t f2, std::int64_t f3) {
        records += static_cast<char>(type);
        for (int k = w1 - 1; k >= 0; --k)
            records += static_cast<char>((f2 >> (8 * k)) & 0xFF);
        records += static_cast<char>(f3 & 0xFF);
    };
    for (auto& e : entries) {
        index.push_back(e.ObjN);
        index.push_back(1);
        if (e.FEntryType == etObjStream)
            record(2, e.FStreamObj, e.FStreamIndex);
        else if (e.Ofs != 0)
            record(1, e.Ofs, 0);
        else
            record(0, 0, std::min(e.GenN + 1, 255));
    }
    static const char* kSkip[] = {"Size", "Index", "W", "Length", "DecodeParms", "Filter", "Type"};
    for (std::int64_t i = 0; i < fTrailer->Count(); ++i) {
        std::string name = fTrailer->getNames(i);
        if (std::find_if(std::begin(kSkip), std::end(kSkip),
                         [&](const char* k) { return name == k; }) != std::end(kSkip))
            continue;
        TPDFObject* copy = fTrailer->getItems(i)->CreateCopy();
        if (copy->After().empty())
            copy->SetAfter(FNewLine);
        dict->Add(name, copy);
    }
    std::int64_t size = PDFGetInt(fTrailer, "Size", 0);
    if (size > static_cast<std::int64_t>(m) + 1 && size - 1 <= INT32_MAX - 1)
        m = static_cast<std::int32_t>(size - 1);
    std::int32_t self = m + 1;
    index.push_back(self);
    index.push_back(1);
    record(1, p, 0);

    dict->SetRender(true);
    st->SetStream(records);
    dict->Add("Index", NumberArray(this, index));
    dict->Add("W", NumberArray(this, {1, w1, 1}));
    PDFAddName(dict, "Type", "XRef");
    PDFAddInt(dict, "Size", static_cast<std::int64_t>(self) + 1);

    s.WriteString(std::to_string(self) + " 0 obj" + FNewLine);
    st->Write(s, true);
    s.WriteString("endobj" + FNewLine);
    if (withStartXref)
        s.WriteString("startxref" + FNewLine + std::to_string(p) + FNewLine + "%%EOF\r\n");
    return self;
}

void TPDFFile::SaveIncremental() {
    if (!fTrailer)
        throw EPDFParseError(pdfcode::BadTrailer, "Bad document trailer");
    // As in a full rewrite: readers refuse a section naming numbers beyond the format's limit,
    // so an update adding one would give a file no validator opens. Refused before a byte is
    // written.
    for (const TPDFXrefEntry& e : fTouched)
        if (e.ObjN > kMaxObjectNumber)
            throw EPDFError(pdfcode::InvalidObjectOrGeneration,
                            "Invalid object or generation number");
    TStream& s = *fStream;
    Progress(0);
    std::int64_t size = s.Size();
    s.SetPosition(size);
    if (size > 0) {
        s.SetPosition(size - 1);
        std::string last = s.ReadString(1);
        s.SetPosition(size);
        if (last != "\r" && last != "\n")
            s.WriteString("\r");
    }
    s.WriteString(FNewLine);

    std::size_t count = fTouched.size();
    for (std::size_t i = 0; i < count; ++i) {
        TPDFXrefEntry& e = fTouched[i];
        TPDFRef* ref = fRoot->Find(e.ObjN, e.GenN);
        TPDFIndirect* ind = ref ? ref->Obj() : nullptr;
        if (!ind)
            throw EPDFError(pdfcode::InvalidObjectOrGeneration,
                            "Invalid object or generation number");
        if (e.Ofs != 0) {
            std::int64_t at = s.Position();
            ind->Write(s, true);
            if (ind->After().empty())
                s.WriteString(FNewLine);
            e.Ofs = at;
        }
        Progress(static_cast<int>(i * 100 / std::max<std::size_t>(count, 1)));
    }

    if (fLastXrefPos > 0)
        fTrailer->AddInt("Prev", fLastXrefPos, true);
    else
        fTrailer->RemoveItemByName("Prev");
    fTrailer->SetRender(true);

    auto* xrefStm = dynamic_cast<TPDFReal*>(fTrailer->GetItemByName("XRefStm"));
    if (FXRefStreamsUsed) {
        WriteXRefStream(s, fTouched, true);
    } else if (FXRefStreamObj || xrefStm) {
        // Hybrid file: readers of cross-reference streams find the update through /XRefStm,
        // older readers through the classic tables.
        fTrailer->RemoveItemByName("XRefStm");
        std::int64_t streamPos = s.Position();
        std::int32_t b = WriteXRefStream(s, fTouched, false);
        fTrailer->AddInt("Size", static_cast<std::int64_t>(b) + 1, true);
        std::vector<TPDFXrefEntry> entries = fTouched;
        TPDFXrefEntry freed;
        freed.ObjN = b;
        freed.GenN = 65535;
        freed.Ofs = 0;
        entries.push_back(freed);
        std::int64_t tablePos = s.Position();
        WriteClassicTable(s, entries, false);
        fTrailer->AddInt("XRefStm", streamPos, true);
        fTrailer->AddInt("Prev", tablePos, true);
        WriteClassicTable(s, {}, true);
    } else {
        WriteClassicTable(s, fTouched, true);
    }
    Progress(100);
}

void TPDFFile::SaveReassemble() {
    if (!fTrailer)
        throw EPDFParseError(pdfcode::BadTrailer, "Bad document trailer");
    Progress(0);
    if (FFreeTempStream)
        delete FTempStream;
    FTempStream = nullptr;
    FFreeTempStream = false;
    if (OnCreateTemporaryStream) {
        TStream* ts = nullptr;
        bool freeOnClose = false;
        OnCreateTemporaryStream(this, ts, freeOnClose);
        // A handler that hands out one stream for everything gives back the stream being
        // rewritten: writing the copy into it would overwrite what is still to be read, and
        // freeing it would free the document's working copy.
        if (ts == fStream)
            ts = nullptr;
        FTempStream = ts;
        FFreeTempStream = ts && freeOnClose;
    }
    if (!FTempStream) {
        FTempStream = new TMemoryStream();
        FFreeTempStream = true;
    }
    FTempStream->SetPosition(0);
    // Objects are written a few bytes at a time; the copy takes them in large writes.
    TWriteBuffer t(*FTempStream);

    int v = fVersion;
    std::string ver;
    if (v == 0) {
        ver = FXRefStreamsUsed ? "1.5" : "1.4";
    } else {
        int minor = v % 100;
        if (minor % 10 == 0)
            minor /= 10;
        ver = std::to_string(v / 100) + "." + std::to_string(minor);
    }
    t.WriteString("%PDF-" + ver + FNewLine);

    t.WriteString("%\xE2\xE3\xCF\xD3" + FNewLine);
    const std::int64_t bodyStart = t.Position();

    auto freed = [this](std::int32_t o, std::int32_t g) {
        for (auto& e : fTouched)
            if (e.ObjN == o && e.GenN == g && e.Ofs == 0)
                return true;
        return false;
    };
    // Where each object went: 16 bytes an object, one list sorted and thinned in place, since
    // a file of many objects makes it the largest thing the rewrite holds.
    struct TWrittenAt {
        std::int64_t Ofs;
        std::int32_t ObjN;
        std::int32_t GenN;
    };
    std::vector<TWrittenAt> written;
    written.reserve(static_cast<std::size_t>(fRoot->Count()));
    // An object read only to be copied is released once written, so the copy holds one object
    // at a time whatever the size of the file. An object that cannot be read rebuilds the index
    // (once); everything is then written again from the rebuilt one.
    bool restart = true;
    while (restart) {
        restart = false;
        const bool rebuiltBefore = FXRefRebuilded;
        t.SetPosition(bodyStart);
        written.clear();
        std::int64_t n = fRoot->Count();
        TPDFVerbatimScanner verbatim(*fStream);
        for (std::int64_t i = 0; i < n; ++i) {
            // An object nobody has read is copied as it stands when its text is already what
            // writing it would give: no parsing, no object tree, no serialising.
            if (const TPDFRef* made = fRoot->MadeRefAt(i); !made || !made->Loaded()) {
                const auto [objN, genN] = fRoot->NumbersAt(i);
                const TPDFXrefEntry* entry = FXrefs->Find(objN, genN);
                if (entry && entry->FEntryType == etGeneric && objN <= kMaxObjectNumber &&
                    !freed(objN, genN)) {
                    const std::int64_t from = entry->Ofs;
                    const std::int64_t end = verbatim.Span(from, objN, genN);
                    if (end > 0) {
                        const std::int64_t at = t.Position();
                        if (const std::string_view w = verbatim.Window(from, end); !w.empty()) {
                            t.Write(w.data(), w.size());
                        } else {
                            fStream->SetPosition(from);
                            t.CopyFrom(*fStream, end - from);
                        }
                        if (verbatim.NewLineAfter())
                            t.WriteString(FNewLine);
                        written.push_back({at, objN, genN});
                        Progress(static_cast<int>(i * 100 / std::max<std::int64_t>(n, 1)));
                        continue;
                    }
                }
            }
            // A reference the copy makes is dropped with the object it loaded, so the root
            // list does not grow a reference per object of the file.
            const bool wasMade = fRoot->MadeRefAt(i) != nullptr;
            TPDFRef* r = fRoot->RefAt(i);
            const bool wasLoaded = r->Loaded();
            TPDFIndirect* ind = r->Obj();
            if (FXRefRebuilded && !rebuiltBefore) {
                restart = true;
                break;
            }
            if (!ind || freed(r->ObjNumber(), r->GenNumber()))
                continue;
            // Readers refuse numbers beyond the format's limit; a copy they cannot open would
            // be worse than no copy.
            if (r->ObjNumber() > kMaxObjectNumber)
                throw EPDFError(pdfcode::InvalidObjectOrGeneration,
                                "Invalid object or generation number");
            // Old cross-reference and object streams describe the source layout only; the
            // objects they held are written on their own.
            if (auto* st = dynamic_cast<TPDFStream*>(ind->Obj())) {
                std::string type = PDFGetName(st->Dict(), "Type");
                if (type == "XRef" || type == "ObjStm")
                    continue;
            }
            std::int64_t at = t.Position();
            ind->Write(t, true);
            if (ind->After().empty())
                t.WriteString(FNewLine);
            written.push_back({at, r->ObjNumber(), r->GenNumber()});
            // Objects of an object stream stay: the stream's index points at them.
            if (!wasLoaded && !ind->Compressed() && r->Loaded() && r->fObj == ind) {
                FreeTree(ind);
                r->fObj = nullptr;
                r->fLoaded = false;
                if (!wasMade) {
                    fRoot->ForgetRef(r->ObjNumber(), r->GenNumber());
                    FreeObject(r);
                }
            }
            Progress(static_cast<int>(i * 100 / std::max<std::int64_t>(n, 1)));
        }
    }

    std::sort(written.begin(), written.end(), [](const TWrittenAt& a, const TWrittenAt& b) {
        return std::pair(a.ObjN, a.GenN) < std::pair(b.ObjN, b.GenN);
    });
    std::size_t kept = 0;
    for (const TWrittenAt& e : written) {
        if (kept > 0 && written[kept - 1].ObjN == e.ObjN)
            written[kept - 1] = e;  // the higher generation wins
        else
            written[kept++] = e;
    }
    written.resize(kept);
    const std::vector<TWrittenAt>& unique = written;
    std::int64_t p = t.Position();
    std::int64_t k = unique.empty() ? 1 : static_cast<std::int64_t>(unique.back().ObjN) + 1;
    // One subsection from object 0, with a free line for each missing number; a gap longer
    // than kMaxFreeRun starts a new subsection instead, so that a file whose objects carry huge
    // numbers does not get a table of millions of free lines.
    constexpr std::int64_t kMaxFreeRun = 4096;
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // first number, count
    runs.emplace_back(0, 1);
    for (auto& e : unique) {
        if (e.ObjN <= 0)
            continue;
        std::int64_t end = runs.back().first + runs.back().second;
        if (e.ObjN - end > kMaxFreeRun)
            runs.emplace_back(e.ObjN, 0);
        else
            runs.back().second += e.ObjN - end;
        ++runs.back().second;
    }
    constexpr std::size_t kTablePiece = 64 * 1024;
    std::string out = "xref\r\n";
    out.reserve(kTablePiece + 64);
    std::size_t u = 0;
    for (auto& [firstNum, count] : runs) {
        out += std::to_string(firstNum) + " " + std::to_string(count) + "\r\n";
        for (std::int64_t num = firstNum; num < firstNum + count; ++num) {
            while (u < unique.size() && unique[u].ObjN < num)
                ++u;
            if (num > 0 && u < unique.size() && unique[u].ObjN == num)
                out += EntryLine(unique[u].Ofs, unique[u].GenN, true);
            else
                out += "0000000000 65535 f\r\n";
            // The table goes out in pieces rather than as one string of 20 bytes an object.
            if (out.size() >= kTablePiece) {
                t.WriteString(out);
                out.clear();
            }
        }
        t.WriteString(out);
        out.clear();
    }

    // The rewrite has one classic section: entries of the old cross-reference stream and
    // chain links no longer apply.
    for (const char* key : {"XRefStm", "Prev", "Type", "W", "Index", "Length", "Filter",
                            "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"})
        fTrailer->RemoveItemByName(key);
    fTrailer->AddInt("Size", k, true);
    fTrailer->SetRender(true);
    t.WriteString("trailer\r\n");
    fTrailer->SetOffset(t.Position());
    t.WriteString(fTrailer->Data());
    t.WriteString("\r\nstartxref\r\n" + std::to_string(p) + "\r\n%%EOF\r\n");

    t.Flush();
    std::int64_t total = t.Position();
    FTempStream->SetSize(total);
    fStream->SetSize(total);
    fStream->SetPosition(0);
    FTempStream->SetPosition(0);
    fStream->CopyFrom(*FTempStream, total);
    // Released objects are read again from where the rewrite put them.
    for (const TWrittenAt& e : unique) {
        // An entry without a reference yet was released too (or never read).
        TPDFRef* r = fRoot->MadeRef(e.ObjN, e.GenN);
        TPDFXrefEntry* entry = FXrefs->Find(e.ObjN, e.GenN);
        if ((!r || !r->Loaded()) && entry && entry->FEntryType == etGeneric)
            entry->Ofs = e.Ofs;
    }
    if (FFreeTempStream) {
        delete FTempStream;
        FTempStream = nullptr;
        FFreeTempStream = false;
    }
    Progress(100);
}
