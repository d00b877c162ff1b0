// Scanning the fixture drives from the engine tests, and what the fixtures say they hold.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scan.h"
#include "tests/storage/fixture_paths.h"

namespace testscan {

// Drive letters the fixture set-up maps to images.
inline const wchar_t kMainDrive[] = L"K:\\";    // ntfs_main.img
inline const wchar_t kDemoDrive[] = L"L:\\";    // demo.img
inline const wchar_t kNoMftDrive[] = L"M:\\";   // demo.img with its first MFT record zeroed
inline const wchar_t kMissingDrive[] = L"N:\\"; // linked to a file that does not exist

// One row of a tab-separated manifest. The third column, between size and deleted, is read past
// and not kept here.
struct ManifestItem {
    std::wstring path; // relative, "\" between names
    uint64_t size = 0;
    bool deleted = false;
    std::string kind;
};

// The first call only measures, the second fills. The length is passed in, so no terminator is
// counted; empty input gives n = 0 and an empty string.
inline std::wstring Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Drops the header line and splits each row at its tabs. A row whose size column does not start
// with a number, a blank line included, makes std::stoull throw.
inline std::vector<ManifestItem> ReadManifest(const char* name) {
    std::ifstream in(std::filesystem::path(testfixtures::FixturePath(name)));
    std::vector<ManifestItem> items;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string path, size, sum, deleted, kind;
        std::getline(row, path, '\t');
        std::getline(row, size, '\t');
        std::getline(row, sum, '\t');
        std::getline(row, deleted, '\t');
        std::getline(row, kind, '\t');
        ManifestItem item;
        item.path = Wide(path);
        for (wchar_t& c : item.path)
            if (c == L'/')
                c = L'\\';
        item.size = std::stoull(size);
        item.deleted = deleted == "yes";
        item.kind = kind;
        items.push_back(item);
    }
    return items;
}

// Scans on a worker thread while this one polls progress. The default stopAfter can never be
// exceeded, so the scan then runs to its end.
inline std::shared_ptr<Ntfs::ScanState> RunScan(const std::wstring& drive, bool deep = false,
                                                uint64_t stopAfter = ~0ull) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = drive;
    state->deep = deep;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    worker.Start([state, flag] { Ntfs::Scan(state, Ntfs::StopToken(flag)); });
    while (!state->finished.load()) {
        // Polled about every 2 ms, so a scan may get well past stopAfter, or finish, before it
        // sees the flag.
        if (state->scanDone.load() > stopAfter)
            flag->store(true);
        Sleep(2);
    }
    // After the join the worker no longer writes to state, so callers may read it without locking.
    worker.Join();
    return state;
}

// A root folder already ends in a backslash and gets no second one. The folder text must not be
// empty, because back() is called on it.
inline std::wstring FullPath(const Ntfs::Entry& entry) {
    std::wstring folder = entry.folder.Text();
    return folder.back() == L'\\' ? folder + entry.name : folder + L"\\" + entry.name;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace testscan
