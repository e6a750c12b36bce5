/*
 * Extracts the product's line from a downloaded list and compares dotted versions.
 * ReadSoftwareListFile finds the tagged line, splits it at the bars and trims each field;
 * CompareVersions folds each version into one integer and compares the two. The helpers change
 * ASCII letters only and do not depend on the locale.
 */
#include "app/FormMainUpdate.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <vector>

TSoftwareListEntry GD_SoftwareList;

namespace {

// Changes letters one for one, so a position found in the lowered text is also valid in the
// original.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::int64_t VersionValue(const std::string& version) {
    std::int64_t value = 0;
    std::int64_t weight = 100 * 100 * 100;
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        if (start > version.size()) {
            break;
        }
        const auto dot = version.find('.', start);
        const std::string part = Trimmed(
            version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        std::int32_t number = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
        // The whole part must be a number that fits 32 bits; "3b", an empty part or an overflow
        // adds nothing, but the weight still moves on.
        if (ec == std::errc() && end == part.data() + part.size() && !part.empty()) {
            value += static_cast<std::int64_t>(number) * weight;
        }
        weight /= 100;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return value;
}

}  // namespace

TSoftwareListEntry ReadSoftwareListFile(const std::string& path) {
    TSoftwareListEntry entry;
    // Binary mode leaves any carriage return at the line's end; Trimmed removes it from the last
    // field.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return entry;
    }
    static const std::string kTag = "zeltaclient|";
    std::string line;
    while (std::getline(in, line)) {
        const auto at = Lower(line).find(kTag);
        if (at == std::string::npos) {
            continue;
        }
        // Cuts from the original line, so the fields keep their case and anything before the tag
        // is dropped.
        std::string text = line.substr(at);
        if (const auto lf = text.find('\n'); lf != std::string::npos) {
            text.resize(lf);
        }
        if (!StartsWithNoCase(text, "ZeltaSign") && !StartsWithNoCase(text, "ZeltaClient")) {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto bar = text.find('|', start);
            const std::string field = Trimmed(
                text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (!field.empty()) {
                fields.push_back(field);
            }
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
        // Makes the four indexes below valid: a short line is padded with empty strings and extra
        // fields are dropped.
        fields.resize(4);
        entry = {fields[0], fields[1], fields[2], fields[3]};
        break;
    }
    return entry;
}

int CompareVersions(const std::string& a, const std::string& b) {
    // An unread list has an empty version, and 0 here keeps ReadSoftwareList from offering an
    // update.
    if (a.empty()) {
        return 0;
    }
    const std::int64_t va = VersionValue(a);
    const std::int64_t vb = VersionValue(b);
    return va > vb ? 1 : (va < vb ? -1 : 0);
}
