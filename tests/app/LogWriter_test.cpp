/*
 * Runs the background log writer against a temporary folder and reads its files back to check
 * layout, routing, run markers, ordering, rotation and overload. Lines pass from WriteLog through
 * a queue to a background thread, so a test calls FlushLogWriter or ShutdownLogWriter before it
 * reads a file. The helpers at the top turn a raw line into fields by fixed column, and they
 * report a malformed line as a test failure. The fixture starts a writer for each test, and some
 * tests stop or restart it with other settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/LoggerProConfig.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty list, so callers check the size before they index. Binary mode
// keeps the bytes as written, and only the newline is removed.
std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The text after "[LEVEL   ] " of a log line, and the level name.
struct Parsed {
    std::string level;
    std::string text;
    unsigned long tid = 0;
};

// Matches `text` against `pattern`, where '9' stands for any digit and every other character
// for itself.
bool Shaped(const std::string& text, const std::string& pattern) {
    // Equal lengths keep the index into the pattern in range below.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

const std::string kStampShape = "9999-99-99 99:99:99:999";

// "timestamp [TID tttttttttt][LEVEL   ] text " split into its fields; `ok` false otherwise.
struct Fields {
    bool ok = false;
    std::string tid;    // the 10 columns
    std::string level;  // the 8 columns
    std::string text;
};

Fields Split(const std::string& line) {
    Fields f;
    const std::size_t n = kStampShape.size();
    // With the 23-character stamp, the thread id fills columns 29 to 38, the level 41 to 48, and
    // the text starts at 51. The length test comes first because substr and compare throw when the
    // start lies past the end of the line.
    if (line.size() < n + 28 || !Shaped(line.substr(0, n), kStampShape) ||
        line.compare(n, 6, " [TID ") != 0 || line.compare(n + 16, 2, "][") != 0 ||
        line.compare(n + 26, 2, "] ") != 0 || line.back() != ' ') {
        return f;
    }
    f.tid = line.substr(n + 6, 10);
    f.level = line.substr(n + 18, 8);
    // Leaves out the 28 characters between stamp and text and the one space that closes each line,
    // so a text ending in its own space keeps it.
    f.text = line.substr(n + 28, line.size() - n - 29);
    // The id is right-aligned: spaces may lead, but the last column must be a digit. That also
    // guarantees std::stoul in Parse finds a number.
    f.ok = f.tid.find_first_not_of(" 0123456789") == std::string::npos && f.tid.back() != ' ';
    return f;
}

Parsed Parse(const std::string& line) {
    const Fields f = Split(line);
    if (!f.ok) {
        // A non-fatal failure, so the caller goes on with empty fields and its own checks fail as
        // well.
        ADD_FAILURE() << "not a log line: [" << line << "]";
        return {};
    }
    Parsed p;
    p.tid = std::stoul(f.tid);
    p.level = f.level;
    // Removes the padding of the 8-column level, so "INFO    " becomes "INFO".
    while (!p.level.empty() && p.level.back() == ' ') {
        p.level.pop_back();
    }
    p.text = f.text;
    return p;
}

// The timestamp inside "#[WORD LOG timestamp]", empty when the line has another form.
std::string MarkerStamp(const std::string& line, const std::string& word) {
    const std::string head = "#[" + word + " LOG ";
    if (!line.starts_with(head) || !line.ends_with("]")) {
        return {};
    }
    // The head ends in a space and the line in a bracket, so the two cannot overlap and the length
    // cannot go below zero.
    return line.substr(head.size(), line.size() - head.size() - 1);
}

class LogWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zs-log-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_TRUE(StartLogWriter(dir_, "ZeltaSign"));
    }
    void TearDown() override {
        // The background thread must have stopped before its folder is deleted. Tests that already
        // shut the writer down reach this as a second call.
        ShutdownLogWriter();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Number 0 is the file being written and higher numbers are older backups: File("ERROR", 2)
    // ends in "ZeltaSign.02.ERROR.log".
    fs::path File(const std::string& tag, int n = 0) const {
        char name[64];
        std::snprintf(name, sizeof name, "ZeltaSign.%02d.%s.log", n, tag.c_str());
        return fs::path(dir_) / name;
    }
    std::string dir_;
};

TEST_F(LogWriter, EmptyMessageLineLayout) {
    WriteLog(1, "FormMain", "DoFirmaPAdES", "");
    FlushLogWriter();
    EXPECT_EQ(LogFilePath("ERROR"), File("ERROR").string());
    const auto lines = Lines(File("ERROR"));
    ASSERT_EQ(lines.size(), 1u);
    const Fields f = Split(lines[0]);
    ASSERT_TRUE(f.ok) << lines[0];
    EXPECT_EQ(f.level, "INFO    ");
    EXPECT_EQ(f.text, "FormMain -> DoFirmaPAdES : ");
    // Two spaces at the end: one belongs to the separator before the empty message, the other
    // closes the line.
    EXPECT_TRUE(lines[0].ends_with("DoFirmaPAdES :  "));
    char tid[16];
    // The expected id is that of the thread calling WriteLog, not of the background thread that
    // writes the file.
    std::snprintf(tid, sizeof tid, "%10ld", static_cast<long>(::syscall(SYS_gettid)));
    EXPECT_EQ(f.tid, tid);
}

TEST_F(LogWriter, LevelsGoToTheirTagFiles) {
    WriteLog(0, "U", "R", "debug line");
    WriteLog(1, "U", "R", "info line");
    WriteLog(2, "U", "R", "warn line");
    WriteLog(3, "InterfaceZeltaServer", "R", "error line");
    FlushLogWriter();

    // Levels 1 and 3 share the ERROR file in call order, while 0 goes to GLOBAL and 2 to WARN.
    const auto errors = Lines(File("ERROR"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(Parse(errors[0]).level, "INFO");
    EXPECT_EQ(Parse(errors[0]).text, "U -> R : info line");
    EXPECT_EQ(Parse(errors[1]).level, "ERROR");
    EXPECT_EQ(Parse(errors[1]).text, "InterfaceZeltaServer -> R : error line");

    const auto debug = Lines(File("GLOBAL"));
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(Parse(debug[0]).level, "DEBUG");
    const auto warn = Lines(File("WARN"));
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(Parse(warn[0]).level, "WARNING");
    EXPECT_EQ(Parse(warn[0]).text, "U -> R : warn line");
}

TEST_F(LogWriter, EachRunIsMarked) {
    for (int run = 0; run < 2; ++run) {
        WriteLog(1, "FormMain", "TForm1.FormCreate", "");
        WriteLog(1, "FormMain", "CheckSingleInstance", "ok");
    }
    WriteLog(2, "FormMain", "TForm1.FormCreate", "not a run");  // only level 1 marks a run
    FlushLogWriter();
    const auto lines = Lines(File("ERROR"));
    // Two runs of three lines each: the FormCreate line, the marker added after it, and the
    // CheckSingleInstance line. The level 2 call goes to the WARN file without a marker.
    ASSERT_EQ(lines.size(), 6u);
    const std::string marker = "FormMain -> TForm1.FormCreate : ZeltaSign " + FullVersionString() +
                               "----- Nuova esecuzione -----";
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Parse(lines[run * 3]).text, "FormMain -> TForm1.FormCreate : ");
        EXPECT_EQ(Parse(lines[run * 3 + 1]).text, marker);
        EXPECT_EQ(Parse(lines[run * 3 + 2]).text, "FormMain -> CheckSingleInstance : ok");
    }
    ASSERT_EQ(Lines(File("WARN")).size(), 1u);
}

TEST_F(LogWriter, ConcurrentWritersKeepEveryLineInOrder) {
    constexpr int kThreads = 6;
    constexpr int kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                WriteLog(1, "Worker", std::to_string(t), std::to_string(i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ShutdownLogWriter();  // must write everything still queued

    std::map<int, std::vector<int>> seen;
    std::map<int, std::set<unsigned long>> tids;
    // The 1500 lines may be spread over several files, so the backups are read too, from the
    // oldest to the current one. That keeps each thread's numbers in the order they were written.
    for (int n = LogMaxBackups; n >= 0; --n) {
        for (const auto& line : Lines(File("ERROR", n))) {
            // Rotation markers are not log lines, and Parse would report them as failures.
            if (line.starts_with("#[")) {
                continue;
            }
            const Parsed p = Parse(line);
            int t = -1;
            int i = -1;
            ASSERT_EQ(std::sscanf(p.text.c_str(), "Worker -> %d : %d", &t, &i), 2) << p.text;
            seen[t].push_back(i);
            tids[t].insert(p.tid);
        }
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
    std::set<unsigned long> allTids;
    // Lines of different threads may interleave freely, but within one thread the numbers must run
    // from 0 to 249 without a gap or repeat.
    for (const auto& [t, numbers] : seen) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kLines)) << "thread " << t;
        for (int i = 0; i < kLines; ++i) {
            ASSERT_EQ(numbers[i], i) << "thread " << t;
        }
        // One id per thread here, and six different ids below, show that the caller's id travels
        // with the line through the queue.
        ASSERT_EQ(tids[t].size(), 1u);
        allTids.insert(*tids[t].begin());
    }
    EXPECT_EQ(allTids.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(LogWriter, RotationKeepsThreeBackups) {
    const std::string filler(80, 'x');
    constexpr int kLines = 3000;  // about 370 KB: seven rotations
    for (int i = 0; i < kLines; ++i) {
        WriteLog(1, "Rot", "R", std::to_string(i) + " " + filler);
    }
    FlushLogWriter();
    for (int n = 0; n <= LogMaxBackups; ++n) {
        ASSERT_TRUE(fs::exists(File("ERROR", n))) << n;
    }
    EXPECT_FALSE(fs::exists(File("ERROR", LogMaxBackups + 1)));

    // Rotation has discarded the oldest lines, so the first number found is unknown. It sets the
    // sequence, and each later one must follow it.
    int expected = -1;
    for (int n = LogMaxBackups; n >= 0; --n) {
        const auto lines = Lines(File("ERROR", n));
        ASSERT_GE(lines.size(), 2u);
        // Every kept file began at a rotation.
        EXPECT_TRUE(Shaped(MarkerStamp(lines.front(), "START"), kStampShape)) << lines.front();
        // Index of the last numbered line. A backup of five lines has START at 0 and ROTATE at 4,
        // so body goes from 4 to 3 and the loop reads 1 to 3.
        std::size_t body = lines.size() - 1;
        if (n > 0) {
            EXPECT_TRUE(Shaped(MarkerStamp(lines.back(), "ROTATE"), kStampShape)) << lines.back();
            --body;
            // Closed right after passing the limit, not long after.
            EXPECT_GT(fs::file_size(File("ERROR", n)), LogMaxFileSize);
            // The 300 bytes leave room for the line that crosses the limit, about 150 bytes here,
            // and for the ROTATE marker after it.
            EXPECT_LT(fs::file_size(File("ERROR", n)), LogMaxFileSize + 300);
        }
        // The kept files hold consecutive lines, oldest first, with none lost between them.
        for (std::size_t i = 1; i <= body; ++i) {
            const int number =
                std::stoi(Parse(lines[i]).text.substr(std::string("Rot -> R : ").size()));
            if (expected >= 0) {
                ASSERT_EQ(number, expected);
            }
            expected = number + 1;
        }
    }
    // The last number written is 2999, so reaching 3000 shows that the newest lines are present
    // too.
    EXPECT_EQ(expected, kLines);
}

TEST_F(LogWriter, StoppedWriterDropsLinesQuietly) {
    ShutdownLogWriter();
    EXPECT_FALSE(LogWriterRunning());
    WriteLog(1, "U", "R", "nobody listens");
    FlushLogWriter();
    // Also shows that the start in SetUp created no file, since a file appears only with its first
    // line.
    EXPECT_FALSE(fs::exists(File("ERROR")));
}

TEST_F(LogWriter, FolderIsMadeWithTheFirstLine) {
    // On a first run the writer starts before the settings folder exists.
    const std::string folder = dir_ + "/ZeltaSign";
    // The writer from SetUp is still running, so this call also moves it to another folder without
    // a shutdown in between.
    ASSERT_TRUE(StartLogWriter(folder, "ZeltaSign"));
    EXPECT_TRUE(LogWriterRunning());
    WriteLog(1, "FormMain", "TestIniDir", "");
    FlushLogWriter();
    EXPECT_EQ(LogFilePath("ERROR"), folder + "/ZeltaSign.00.ERROR.log");
    ASSERT_EQ(Lines(LogFilePath("ERROR")).size(), 1u);
}

TEST_F(LogWriter, FullQueueDropsTheLineAndSaysSo) {
    // A log file that is a pipe nobody reads holds the background thread in open().
    ShutdownLogWriter();
    // Opening a pipe for writing blocks until someone opens it for reading. The earlier writer is
    // stopped first, and the pipe takes the name the new one will open.
    ASSERT_EQ(::mkfifo(File("ERROR").c_str(), 0600), 0);
    LogWriterOptions options;
    // Four waiting lines fill the queue. A further WriteLog then waits about 50 ms for room before
    // it drops its line, which keeps the test short.
    options.queueCapacity = 4;
    options.fullWait = std::chrono::milliseconds(50);
    ASSERT_TRUE(StartLogWriter(dir_, "ZeltaSign", options));

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        WriteLog(1, "U", "R", std::to_string(i));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(LogQueueFullMessage), std::string::npos) << err;

    // A reader frees the thread; the lines that got into the queue are written in order.
    std::string received;
    // Reading needs its own thread because it ends only when the writer closes the pipe, and that
    // happens in the shutdown below. Joining before the shutdown would wait forever.
    std::thread reader([&] {
        std::ifstream in(File("ERROR"));
        std::ostringstream s;
        s << in.rdbuf();
        received = s.str();
    });
    ShutdownLogWriter();
    reader.join();
    std::istringstream in(received);
    std::string line;
    int next = 0;
    while (std::getline(in, line)) {
        // The numbers must run on from 0, so the lines that were dropped are the latest ones and
        // not some from the middle.
        EXPECT_EQ(Parse(line).text, "U -> R : " + std::to_string(next));
        ++next;
    }
    // At least the four queued lines arrive, plus what the background thread had already taken
    // out. At least one of the eight must be missing, to match the message on stderr.
    EXPECT_GE(next, 4);
    EXPECT_LT(next, 8);
}

TEST(LogText, ExceptionsAreLoggedInTheCommonForm) {
    EXPECT_EQ(ExceptionLogText("EPDFError", "bad xref"),
              "Exception EPDFError error raised, with message : bad xref");
}

}  // namespace
