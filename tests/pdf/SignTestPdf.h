#pragma once
// Small documents written by hand for the visible and certification signature tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/PDFCoreErrors.h"

namespace signtest {

// A file of tests/data/pdf/visible.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(ZS_TEST_DATA_DIR) + "/pdf/visible/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine error code f raises, 0 when it raises none.
inline int ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const EPDFError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// A classic PDF whose object i + 1 has body bodies[i]; the catalog is object 1.
inline std::string BuildPdf(const std::vector<std::string>& bodies,
                            const std::string& trailerExtra = "") {
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " +
           trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace signtest
