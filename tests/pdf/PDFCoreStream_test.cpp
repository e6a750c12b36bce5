// Copies between the engine's streams: kernel copies between files, buffered copies for
// everything else, the write buffer of the full rewrite and the copy-on-write stream that
// writes a signed copy.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "PseudoRandomBytes.h"
#include "SignedPdfCheck.h"
#include "pdf/PDFCore.h"
#include "pdf/PDFSignFileStreams.h"

using signcheck::ReadFile;
using signcheck::WriteFile;

namespace {

// Bytes no two positions of which are likely to agree by chance, longer than every copy
// buffer so that chunk boundaries are crossed.
std::string Pattern(std::size_t size) {
    return PseudoRandomBytes(size);
}

std::string Contents(TStream& s) {
    s.SetPosition(0);
    return s.ReadString(static_cast<std::size_t>(s.Size()));
}

struct CopyCase {
    const char* Name;
    bool SourceOnDisk;
    bool TargetOnDisk;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.Name;
}

class StreamCopy : public ::testing::TestWithParam<CopyCase> {
  protected:
    std::unique_ptr<TStream> Make(bool onDisk, const std::string& name, const std::string& bytes) {
        if (!onDisk)
            return std::make_unique<TMemoryStream>(bytes);
        WriteFile(dir.File(name), bytes);
        return std::make_unique<TFileStream>(dir.File(name), TFileStream::fmOpenReadWrite);
    }
    TTempDir dir;
};

// A middle slice lands at the target's position, both positions move past it, and the
// bytes around it are untouched, whichever way the copy goes.
TEST_P(StreamCopy, CopiesTheSliceBetweenPositions) {
    const CopyCase& c = GetParam();
    const std::string source = Pattern(3 << 20);
    const std::string before = std::string(1000, 'x') + std::string(2 << 20, 'y');
    auto in = Make(c.SourceOnDisk, "in", source);
    auto out = Make(c.TargetOnDisk, "out", before);
    const std::int64_t from = 12345, count = (2 << 20) + 777, to = 1000;
    in->SetPosition(from);
    out->SetPosition(to);
    out->CopyFrom(*in, count);
    EXPECT_EQ(in->Position(), from + count);
    EXPECT_EQ(out->Position(), to + count);
    std::string expected = before.substr(0, to) + source.substr(from, count);
    expected += before.substr(std::min(before.size(), expected.size()));
    EXPECT_TRUE(Contents(*out) == expected);

    // All that remains, then nothing when nothing remains.
    out->SetSize(0);
    out->SetPosition(0);
    in->SetPosition(from);
    out->CopyFrom(*in, -1);
    EXPECT_TRUE(Contents(*out) == source.substr(from));
    out->CopyFrom(*in, -1);
    EXPECT_EQ(out->Size(), static_cast<std::int64_t>(source.size() - from));

    // Asking for more than the source holds is an error, not a short copy passed as whole.
    in->SetPosition(static_cast<std::int64_t>(source.size()) - 10);
    EXPECT_THROW(out->CopyFrom(*in, 100), EPDFError);
}

INSTANTIATE_TEST_SUITE_P(Ways, StreamCopy,
                         ::testing::Values(CopyCase{"FileToFile", true, true},
                                           CopyCase{"MemoryToFile", false, true},
                                           CopyCase{"FileToMemory", true, false},
                                           CopyCase{"MemoryToMemory", false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two streams over one file: the kernel must not copy overlapping ranges, the ordered buffered
// copy gives the same result as before.
TEST(StreamCopySameFile, BackwardsOverlapIsCopiedInOrder) {
    TTempDir dir;
    const std::string bytes = Pattern(1 << 20);
    WriteFile(dir.File("f"), bytes);
    TFileStream a(dir.File("f"), TFileStream::fmOpenReadWrite);
    TFileStream b(dir.File("f"), TFileStream::fmOpenReadWrite);
    a.SetPosition(4096);
    b.SetPosition(0);
    b.CopyFrom(a, static_cast<std::int64_t>(bytes.size()) - 4096);
    const std::string now = ReadFile(dir.File("f"));
    EXPECT_TRUE(now.substr(0, bytes.size() - 4096) == bytes.substr(4096));
}

TEST(WriteBuffer, SmallWritesLandWhereTheyWouldUnbuffered) {
    TTempDir dir;
    WriteFile(dir.File("src"), Pattern(300000));
    TFileStream src(dir.File("src"), TFileStream::fmOpenRead);
    TFileStream file(dir.File("out"), TFileStream::fmCreate);
    TMemoryStream plain;
    {
        TWriteBuffer buffered(file, 64);
        // The same operations on the buffered file and on a plain memory stream.
        auto both = [&](const std::function<void(TStream&)>& op) {
            op(buffered);
            op(plain);
            ASSERT_EQ(buffered.Position(), plain.Position());
            ASSERT_EQ(buffered.Size(), plain.Size());
        };
        for (int i = 0; i < 50; ++i)
            both([i](TStream& s) { s.WriteString("obj " + std::to_string(i) + "\n"); });
        both([](TStream& s) { s.WriteString(std::string(200, 'L')); });  // beyond the buffer
        both([&](TStream& s) {
            src.SetPosition(100);
            s.CopyFrom(src, 200000);  // kernel copy into the file, after what is gathered
        });
        both([](TStream& s) { s.WriteString("tail"); });
        both([](TStream& s) {
            s.SetPosition(4);
            s.WriteString("PATCH");
            s.SetPosition(s.Size());
        });
        both([](TStream& s) { s.WriteString("end"); });
        std::string a(5, '\0');
        buffered.SetPosition(4);
        ASSERT_EQ(buffered.Read(a.data(), a.size()), 5u);
        EXPECT_EQ(a, "PATCH");
        buffered.SetPosition(buffered.Size());
        buffered.WriteString("!");
        plain.WriteString("!");
    }  // the destructor writes what is left
    EXPECT_TRUE(ReadFile(dir.File("out")) == plain.Bytes());
}

// The working copy reads ahead; what is written or cut afterwards is what the next read sees.
TEST(FdStream, ReadsSeeEveryChange) {
    TTempDir dir;
    std::unique_ptr<TFdStream> s(TFdStream::CreateAnonymous(dir.Path()));
    const std::string bytes = Pattern(200000);
    s->WriteString(bytes);
    auto at = [&](std::int64_t pos, std::size_t count) {
        s->SetPosition(pos);
        return s->ReadString(count);
    };
    EXPECT_TRUE(at(1000, 10) == bytes.substr(1000, 10));
    s->SetPosition(1004);
    s->WriteString("XY");
    EXPECT_EQ(at(1003, 4), bytes.substr(1003, 1) + "XY" + bytes.substr(1006, 1));
    s->SetSize(1005);
    EXPECT_EQ(at(1003, 10), bytes.substr(1003, 1) + "X");
    EXPECT_EQ(s->Size(), 1005);
    // Reads that span the read-ahead block, and one larger than it.
    s->SetPosition(1005);
    s->WriteString(bytes.substr(1005));
    std::string now = bytes;
    now[1004] = 'X';
    EXPECT_TRUE(at(65530, 20) == now.substr(65530, 20));
    EXPECT_TRUE(at(3, 150000) == now.substr(3, 150000));
}

// The signed copy's stream reads the original until it is first written, also when the first
// write is a kernel copy; the original is never written.
TEST(CopyOnWriteStream, KernelCopyCountsAsAWrite) {
    TTempDir dir;
    const std::string original = Pattern(200000);
    WriteFile(dir.File("orig"), original);
    const int in = ::open(dir.File("orig").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.File("copy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    {
        TCopyOnWriteStream cow(in, out);
        EXPECT_EQ(cow.Size(), static_cast<std::int64_t>(original.size()));
        std::unique_ptr<TFdStream> work(TFdStream::CreateAnonymous(dir.Path()));
        EXPECT_EQ(work->Size(), 0);
        work->CopyFrom(cow, -1);  // the engine's working copy, read from the original
        // The size it remembers follows writes the kernel made.
        EXPECT_EQ(work->Size(), static_cast<std::int64_t>(original.size()));
        EXPECT_TRUE(Contents(*work) == original);
        work->WriteString("appended");
        cow.SetPosition(0);
        work->SetPosition(0);
        cow.CopyFrom(*work, -1);
        EXPECT_EQ(cow.Size(), static_cast<std::int64_t>(original.size() + 8));
        EXPECT_TRUE(Contents(cow) == original + "appended");
    }
    ::close(in);
    ::close(out);
    EXPECT_TRUE(ReadFile(dir.File("orig")) == original);
    EXPECT_TRUE(ReadFile(dir.File("copy")) == original + "appended");
}

}  // namespace
