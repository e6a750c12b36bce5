// The ATR table: the shipped table's rows, wildcards, first match, odd lines, driver folders and
// appending a row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "smartcard/SmartCardInterface.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ShippedTable() {
    return LoadATRTable(std::string(ZS_TEST_DATA_DIR) + "/../../resources/atr/ATR.TXT");
}

class ATRTableFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zs-atr-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "drivers");
        savedFolders_ = PKCS11DriverFolders();
        PKCS11DriverFolders() = {(dir_ / "drivers").string()};
    }
    void TearDown() override {
        PKCS11DriverFolders() = savedFolders_;
        fs::remove_all(dir_);
    }
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    std::vector<std::string> savedFolders_;
};

TEST(ATRTable, ShippedRowsAndMatchingRules) {
    const auto table = ShippedTable();
    ASSERT_EQ(table.size(), 45u);
    EXPECT_EQ(table[0], "1.0.1");
    struct Case {
        const char* atr;
        const char* driver;  // nullptr: no match
    };
    const Case cases[] = {
        {"3B7A9600008065A20101023D72D643", "NETSETPKCS11_X86.DLL"},
        {"3b7a9600008065a20101023d72d643", "NETSETPKCS11_X86.DLL"},  // lower case
        // Wildcard row 14 matches whatever stands in its four "__" pairs.
        {"3BDF18008131FE7D006B150C0A0B01FF01434E53103180C3", "ASEPKCS.DLL"},
        // Rows 28 (BIT4OPKI) and 29 (BIT4XPKI) carry the same pattern: the earlier wins.
        {"3BFF1800008131FE45006B0405070001AA01434E53BB3180CC", "BIT4OPKI.DLL"},
        // The last row, no line break after it.
        {"3BFF1800FFC10A31FE55006B0508C805011101434E53223180AA", "CNSPKCS11.DLL"},
        // Same row one byte shorter: different length never matches a wildcard row.
        {"3BDF18008131FE7D006B150C0A0B01FF01434E53103180", nullptr},
        {"1.0.1", nullptr},
        {"Card state = no card", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atr);
        std::string driver = "unchanged";
        EXPECT_EQ(MatchATRTable(table, c.atr, driver), c.driver != nullptr);
        EXPECT_EQ(driver, c.driver ? c.driver : "unchanged");
    }
}

TEST(ATRTable, OddLines) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* atr;
        const char* driver;
    };
    const Case cases[] = {
        {"empty line ends the table", {"1", "", "3B00;A.DLL"}, "3B00", nullptr},
        {"line without semicolon ends the table",
         {"1", "3B00 A.DLL", "3B00;B.DLL"},
         "3B00",
         nullptr},
        {"lower-case pattern", {"1", "3b0a;low.dll"}, "3B0A", "low.dll"},
        {"a \"(\" in the driver name does not move the pattern",
         {"1", "3B01;Driver (x64).DLL"},
         "3B01",
         "Driver (x64).DLL"},
        {"first match wins", {"1", "3B__;FIRST.DLL", "3B02;SECOND.DLL"}, "3B02", "FIRST.DLL"},
        {"version line only", {"1.0.1"}, "3B02", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string driver;
        EXPECT_EQ(MatchATRTable(c.lines, c.atr, driver), c.driver != nullptr);
        if (c.driver) {
            EXPECT_EQ(driver, c.driver);
        }
    }
}

TEST_F(ATRTableFiles, DriverNamesResolveInTheModuleFolders) {
    std::ofstream(dir_ / "drivers" / "libbit4xpki.so") << "x";
    std::ofstream(dir_ / "drivers" / "Personal.so") << "x";
    EXPECT_EQ(ResolveDriverPath("BIT4XPKI.DLL"), (dir_ / "drivers" / "libbit4xpki.so").string());
    EXPECT_EQ(ResolveDriverPath("PERSONAL.DLL"), (dir_ / "drivers" / "Personal.so").string());
    // Absent: the path is still given, in the first folder.
    EXPECT_EQ(ResolveDriverPath("MISSING.DLL"), (dir_ / "drivers" / "MISSING.so").string());
    EXPECT_EQ(ResolveDriverPath("/opt/card/lib.so"), "/opt/card/lib.so");
    // A row the dialog appended names the library file the user picked.
    std::ofstream(dir_ / "drivers" / "opensc-pkcs11.so") << "x";
    EXPECT_EQ(ResolveDriverPath("opensc-pkcs11.so"),
              (dir_ / "drivers" / "opensc-pkcs11.so").string());
    EXPECT_EQ(ResolveDriverPath("libgone.so.1"), (dir_ / "drivers" / "libgone.so.1").string());
}

TEST_F(ATRTableFiles, TableFileFoundInAnyCaseAndAppended) {
    EXPECT_EQ(ATRTablePath(dir_.string()), "");
    EXPECT_FALSE(AppendATRLine(dir_.string(), "3B00;X.DLL"));  // no table: nothing written
    EXPECT_TRUE(LoadATRTable(ATRTablePath(dir_.string())).empty());

    // Written at start-up as "ATR.TXT", without a break after its last row.
    const fs::path table = dir_ / "ATR.TXT";
    std::ofstream(table, std::ios::binary) << "1.0.1\r\n3B01;ONE.DLL";
    EXPECT_EQ(ATRTablePath(dir_.string()), table.string());
    EXPECT_TRUE(AppendATRLine(dir_.string(), "3B02;TWO.DLL"));
    EXPECT_TRUE(AppendATRLine(dir_.string(), "3B03;THREE.DLL"));
    EXPECT_EQ(Read(table), "1.0.1\r\n3B01;ONE.DLL\r\n3B02;TWO.DLL\r\n3B03;THREE.DLL\r\n");
    const auto lines = LoadATRTable(table.string());
    std::string driver;
    EXPECT_TRUE(MatchATRTable(lines, "3B01", driver));
    EXPECT_EQ(driver, "ONE.DLL");
    EXPECT_TRUE(MatchATRTable(lines, "3B03", driver));
    EXPECT_EQ(driver, "THREE.DLL");
}

}  // namespace
