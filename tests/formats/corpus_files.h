// Reading the format corpus that tests/fixtures/make_formats.sh builds under the fixture folder:
// whole files and the tab-separated rows of its manifests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/storage/fixture_paths.h"

namespace corpus {

// The bytes of the fixture file at name (relative to the fixture folder); empty when it cannot be
// read, with ok set to false.
inline std::vector<uint8_t> ReadFile(const std::string& name, bool* ok = nullptr) {
    std::vector<uint8_t> bytes;
    FILE* file = _wfopen(testfixtures::FixturePath(name.c_str()).c_str(), L"rb");
    if (ok)
        *ok = file != nullptr;
    if (!file)
        return bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

// The rows of a tab-separated manifest, each split at its tabs; no rows when it cannot be read.
inline std::vector<std::vector<std::string>> ReadManifest(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(name);
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

} // namespace corpus
