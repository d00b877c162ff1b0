// kvtool: drives the engine from the command line for the tests and the demo. Output is UTF-8
// with LF line ends; failures print error=TEXT and exit with 1.
//
//   kvtool open SOURCE   opens a drive letter (X:) as a volume, or a disk or image path as raw
//                        bytes, and prints its geometry as key=value lines
//   kvtool scan SOURCE [--deep | --continue] [--stop-after N] --out FILE
//                        runs a scan as the user interface does and writes the entries to FILE;
//                        --continue runs a quick scan, then the deep continuation on its state
//                        (TSV), the run's log to FILE.log, and the run's message to stdout;
//                        SOURCE ::RECYCLE lists the recycle bins of every drive; a disk or image
//                        SOURCE (or any with --format) is a format recovery of the whole of it
//   kvtool recover X: --dest DIR [--deep] [--format] [--keep FOLDER] [--all | --index I,J,...]
//                        [--out FILE]
//                        scans, then runs the recovery job as the user interface does; writes
//                        the Results to FILE as TSV and the counters, failure lines and each
//                        Result's status, note and path to stdout
//   kvtool drives        lists the drive letters with their type captions and the physical disks
//                        with their size, bus, model and drive letters
//   kvtool extract SOURCE --out DIR [--deep | --continue] [--format]
//                        scans, then streams every file found into DIR under its folder path and
//                        prints one line per file: its CopyResult, a tab and the saved path
//   kvtool image SOURCE IMAGE [--stop-after BYTES]
//                        images the disk or image file SOURCE into IMAGE as the imaging card
//                        does (stopping once BYTES are done) and prints the run's counters,
//                        resumed and its message
//   kvtool check FILE... judges each file by its content as the scan's verification does and
//                        prints one line per file: the verdict (1, 0 or -1), a tab and the path
//   kvtool repair FILE --out FILE2
//                        runs the repair chosen by FILE's extension on its bytes, writes the
//                        repaired bytes to FILE2 and prints note=TEXT (error=... when it cannot)
//   kvtool text FILE --out TXT
//                        takes the readable text out of the document FILE and writes it to TXT as
//                        the check after saving writes its " (글만).txt" files
//   kvtool rebuild FILE [REF...]
//                        rebuilds the index of the video FILE in place, taking settings from the
//                        reference videos REF, and prints rebuilt=1 or 0 and note=TEXT
//   kvtool len IMAGE OFFSET [--max BYTES]
//                        opens IMAGE as a disk, runs the signature recogniser on the candidate at
//                        byte OFFSET (its window at most BYTES long) and prints length=, ext=,
//                        gapStart=, gapLength=, confirmed= and moovMissing= lines
//   kvtool exif FILE     prints the EXIF capture date of the JPEG FILE as date=TEXT (empty when it
//                        has none) and its UTC time as utc=YYYY-MM-DD HH:MM:SS
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/imaging.h"
#include "engine/preview_side_files.h"
#include "engine/recover.h"
#include "formats/file_check.h"
#include "formats/mp4_rebuild.h"
#include "formats/repair.h"
#include "formats/text_extract.h"
#include "engine/scan.h"
#include "engine/signature.h"
#include "formats/length_probes.h"
#include "formats/probe_reader.h"
#include "storage/drive_list.h"
#include "storage/entry_stream.h"
#include "storage/output_names.h"
#include "storage/text_utils.h"
#include "storage/volume.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

void PrintLine(const std::string& key, const std::string& value) {
    std::string line = key + "=" + value + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void PrintNumber(const char* key, uint64_t value) {
    PrintLine(key, std::to_string(value));
}

int Usage() {
    std::fputs("usage: kvtool open SOURCE | drives | scan SOURCE [--deep | --continue] [--stop-after N] --out FILE\n"
               "       kvtool extract X: --out DIR [--deep | --continue]\n"
               "       kvtool recover X: --dest DIR [--deep] [--keep FOLDER] [--all | --index I,J,...] "
               "[--out FILE]\n"
               "       kvtool check FILE...\n"
               "       kvtool repair FILE --out FILE2\n"
               "       kvtool text FILE --out TXT\n"
               "       kvtool rebuild FILE [REF...]\n"
               "       kvtool len IMAGE OFFSET [--max BYTES]\n"
               "       kvtool exif FILE\n",
               stderr);
    return 2;
}

int Fail(const std::wstring& error) {
    PrintLine("error", Utf8(error));
    return 1;
}

// "X:" or "X:\" names a mounted volume; anything else is a disk device or an image file.
bool IsDriveLetter(const std::wstring& source) {
    return (source.size() == 2 || (source.size() == 3 && source[2] == L'\\')) && source[1] == L':';
}

int OpenCommand(const std::wstring& source) {
    Ntfs::Volume volume;
    std::wstring error;
    bool opened = IsDriveLetter(source) ? volume.OpenVolume(source, error) : volume.OpenDisk(source, error);
    if (!opened)
        return Fail(error);
    PrintNumber("fsKind", static_cast<uint64_t>(volume.fsKind));
    PrintLine("fileSystem", Utf8(volume.FileSystemName()));
    PrintNumber("bytesPerSector", volume.bytesPerSector);
    PrintNumber("clusterSize", volume.clusterSize);
    PrintNumber("recordSize", volume.recordSize);
    PrintNumber("totalSectors", volume.totalSectors);
    PrintNumber("clusterCount", volume.clusterCount);
    PrintNumber("mftCluster", volume.mftCluster);
    PrintNumber("dataOffset", volume.dataOffset);
    PrintNumber("fatOffset", volume.fatOffset);
    PrintNumber("fatLength", volume.fatLength);
    PrintNumber("rootDirOffset", volume.rootDirOffset);
    PrintNumber("rootDirLength", volume.rootDirLength);
    PrintNumber("rootCluster", volume.rootCluster);
    PrintNumber("fatBits", volume.fatBits);
    return 0;
}

// FILETIME as ISO-8601 UTC; empty for 0 or a value that is no time.
std::string IsoTime(uint64_t fileTime) {
    FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME st{};
    if (fileTime == 0 || !FileTimeToSystemTime(&ft, &st))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

bool HasSparseRun(const Ntfs::Entry& entry) {
    for (const Ntfs::Run& run : entry.runs)
        if (run.start < 0)
            return true;
    return false;
}

void WriteEntries(const std::wstring& path, const std::vector<Ntfs::Entry>& entries) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << "index\tname\tfolder\tsize\tisFolder\trating\torigin\trecordNumber\tsequence\tparentRecord\t"
           "parentSequence\tcreated\tmodified\tchanged\taccessed\truns\tcompressed\tsparse\tresident\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Ntfs::Entry& e = entries[i];
        out << i << '\t' << Utf8(e.name) << '\t' << Utf8(e.folder.Text()) << '\t' << e.size << '\t'
            << e.isFolder << '\t' << e.rating << '\t' << int(e.origin) << '\t' << e.recordNumber << '\t'
            << e.sequence << '\t' << e.parentRecord << '\t' << e.parentSequence << '\t' << IsoTime(e.created)
            << '\t' << IsoTime(e.modified) << '\t' << IsoTime(e.recordChanged) << '\t' << IsoTime(e.accessed)
            << '\t' << e.runs.size() << '\t' << e.compressed << '\t' << HasSparseRun(e) << '\t' << e.resident
            << '\n';
    }
}

// Milliseconds the scan spent in each phase, as its polling saw them (to about 10 ms).
struct PhaseTimes {
    uint64_t ms[5] = {};
};

// Waits for the run to finish, adding the time between polls to the phase it is in.
void WaitForFinish(Ntfs::ScanState& state, PhaseTimes& times, const std::function<void()>& poll) {
    uint64_t last = GetTickCount64();
    while (!state.finished.load()) {
        poll();
        Sleep(5);
        const uint64_t now = GetTickCount64();
        const int32_t phase = state.phase.load();
        if (phase >= 0 && phase < 5)
            times.ms[phase] += now - last;
        last = now;
    }
}

// Runs the scan job on its own thread as the user interface does and waits for finished.
// The second half of the window's "정밀스캔" after a quick scan: the same state reset as the window
// resets it, then the deep continuation on a job thread of its own.
void ContinueDeep(const std::shared_ptr<Ntfs::ScanState>& state, PhaseTimes& times) {
    state->deep = true;
    state->finished.exchange(false);
    state->stopped.exchange(false);
    state->carveDone.exchange(0);
    state->carveTotal.exchange(0);
    state->carvedCount.exchange(0);
    state->phase.exchange(Ntfs::ScanPhase::Carving);
    {
        Ntfs::ExclusiveLock hold(state->lock);
        state->message.clear();
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    worker.Start([state, flag] { Ntfs::DeepContinue(state, Ntfs::StopToken(flag)); });
    WaitForFinish(*state, times, [] {});
    worker.Join();
}

std::shared_ptr<Ntfs::ScanState> RunScan(const std::wstring& source, bool deep, uint64_t stopAfter,
                                         bool format = false, bool continueDeep = false,
                                         PhaseTimes* phaseTimes = nullptr) {
    PhaseTimes ignored;
    PhaseTimes& times = phaseTimes ? *phaseTimes : ignored;
    auto state = std::make_shared<Ntfs::ScanState>();
    // As the user interface does: a drive scan names the drive root, the recycle-bin view its own
    // source text, format recovery the disk or image in both paths.
    state->sourcePath = IsDriveLetter(source) && !format ? source.substr(0, 2) + L"\\" : source;
    if (format || (!IsDriveLetter(source) && source != L"::RECYCLE"))
        state->diskPath = source;
    state->deep = deep;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    worker.Start([state, flag] { Ntfs::Scan(state, Ntfs::StopToken(flag)); });
    WaitForFinish(*state, times, [&] {
        if (state->scanDone.load() > stopAfter)
            flag->store(true);
    });
    worker.Join();
    if (continueDeep)
        ContinueDeep(state, times);
    return state;
}

struct Options {
    std::wstring source;
    std::wstring out;
    std::wstring dest;
    std::wstring keep;
    std::wstring index;
    bool all = false;
    bool deep = false;
    bool format = false;
    bool continueDeep = false;
    uint64_t stopAfter = ~0ull;
};

Options ParseOptions(const std::vector<std::wstring>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--deep")
            options.deep = true;
        else if (args[i] == L"--continue")
            options.continueDeep = true;
        else if (args[i] == L"--format")
            options.format = true;
        else if (args[i] == L"--out" && i + 1 < args.size())
            options.out = args[++i];
        else if (args[i] == L"--stop-after" && i + 1 < args.size())
            options.stopAfter = std::stoull(args[++i]);
        else if (args[i] == L"--dest" && i + 1 < args.size())
            options.dest = args[++i];
        else if (args[i] == L"--keep" && i + 1 < args.size())
            options.keep = args[++i];
        else if (args[i] == L"--index" && i + 1 < args.size())
            options.index = args[++i];
        else if (args[i] == L"--all")
            options.all = true;
        else
            options.source = args[i];
    }
    return options;
}

int ScanCommand(const std::vector<std::wstring>& args) {
    Options options = ParseOptions(args);
    if (options.source.empty() || options.out.empty())
        return Usage();
    std::wstring outPath = options.out;
    PhaseTimes times;
    std::shared_ptr<Ntfs::ScanState> state =
        RunScan(options.source, options.deep, options.stopAfter, options.format, options.continueDeep, &times);
    WriteEntries(outPath, state->entries);
    std::ofstream log(std::filesystem::path(outPath + L".log"), std::ios::binary);
    log << Utf8(state->log);
    PrintLine("message", Utf8(state->message));
    PrintNumber("phase", static_cast<uint64_t>(state->phase.load()));
    PrintNumber("stopped", state->stopped.load());
    PrintNumber("entries", state->entries.size());
    PrintNumber("clusterBitmap", state->clusterBitmap.size());
    PrintNumber("carvedCount", static_cast<uint64_t>(state->carvedCount.load()));
    PrintNumber("readFailures", state->readFailures.load());
    PrintNumber("carvingMs", times.ms[Ntfs::ScanPhase::Carving]);
    PrintNumber("verifyingMs", times.ms[Ntfs::ScanPhase::Verifying]);
    return state->message.empty() ? 0 : 1;
}

// DIR, then the entry's folder below its drive root, each name made safe, then the file's name.
std::wstring OutputPath(const std::wstring& dir, const Ntfs::Entry& entry) {
    std::vector<std::wstring> parts = SplitPath(entry.folder.Text());
    std::wstring path = dir;
    for (size_t i = 1; i < parts.size(); ++i)
        path = JoinPath(path, Ntfs::SafeFileName(parts[i]));
    Ntfs::CreateFolders(path);
    return Ntfs::UniquePath(JoinPath(path, Ntfs::SafeFileName(entry.name)));
}

int32_t SaveEntry(Ntfs::Volume& volume, const Ntfs::Entry& entry, const std::wstring& path) {
    HANDLE file = CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Ntfs::CopyResult::WriteFailed;
    Ntfs::RecoverState progress;
    int32_t result;
    {
        Ntfs::OverlapWriter writer(file);
        result = Ntfs::StreamEntry(volume, entry, Ntfs::CopyEntrySink(nullptr, writer), progress,
                                   Ntfs::StopToken(), ~0ull);
        if (!writer.Finish() && result >= 0)
            result = Ntfs::CopyResult::WriteFailed;
    }
    CloseHandle(file);
    return result;
}

std::vector<uint32_t> ChosenRows(const Options& options, size_t entryCount) {
    std::vector<uint32_t> rows;
    if (options.all) {
        for (uint32_t i = 0; i < entryCount; ++i)
            rows.push_back(i);
        return rows;
    }
    for (size_t start = 0; start < options.index.size();) {
        size_t comma = options.index.find(L',', start);
        if (comma == std::wstring::npos)
            comma = options.index.size();
        rows.push_back(static_cast<uint32_t>(std::stoul(options.index.substr(start, comma - start))));
        start = comma + 1;
    }
    return rows;
}

void WriteResults(const std::wstring& path, const Ntfs::RecoverState& state) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << "path\tsize\tstatus\tnote\n";
    for (const Ntfs::RecoverState::Result& r : state.results)
        out << Utf8(r.path) << '\t' << r.size << '\t' << int(r.status) << '\t' << Utf8(r.note) << '\n';
}

int RecoverCommand(const std::vector<std::wstring>& args) {
    Options options = ParseOptions(args);
    if ((!IsDriveLetter(options.source) && !options.format) || options.dest.empty())
        return Usage();
    std::shared_ptr<Ntfs::ScanState> scan = RunScan(options.source, options.deep, ~0ull, options.format);
    if (!scan->message.empty())
        return Fail(scan->message);
    auto state = std::make_shared<Ntfs::RecoverState>();
    std::vector<uint32_t> rows = ChosenRows(options, scan->entries.size());
    WorkerThread worker;
    worker.Start([=] { Ntfs::Recover(scan, rows, options.dest, state, Ntfs::StopToken(), options.keep); });
    while (!state->finished.load())
        Sleep(5);
    worker.Join();
    if (!options.out.empty())
        WriteResults(options.out, *state);
    PrintLine("message", Utf8(state->message));
    PrintNumber("filesTotal", static_cast<uint64_t>(state->filesTotal.load()));
    PrintNumber("recovered", static_cast<uint64_t>(state->recovered.load()));
    PrintNumber("failed", static_cast<uint64_t>(state->failed.load()));
    PrintNumber("partial", static_cast<uint64_t>(state->partial.load()));
    PrintNumber("fromRestorePoint", static_cast<uint64_t>(state->fromRestorePoint.load()));
    PrintNumber("bytesDone", state->bytesDone.load());
    PrintNumber("bytesTotal", state->bytesTotal.load());
    for (const std::wstring& line : state->failureLines)
        PrintLine("failure", Utf8(line));
    for (const Ntfs::RecoverState::Result& r : state->results)
        PrintLine("result", std::to_string(r.status) + "\t" + Utf8(r.note) + "\t" + Utf8(r.path));
    return state->message.empty() ? 0 : 1;
}

int DrivesCommand() {
    for (const std::wstring& root : LogicalDriveRoots())
        PrintLine("drive", Utf8(root) + "\t" + Utf8(DriveTypeCaption(GetDriveTypeW(root.c_str()))));
    DiskList list;
    EnumerateDisks(list);
    for (const PhysicalDiskInfo& disk : list.disks) {
        std::string roots;
        for (const std::wstring& root : list.rootsByDisk[disk.number]) {
            if (!roots.empty())
                roots += ' ';
            roots += Utf8(root);
        }
        PrintLine("disk", std::to_string(disk.number) + "\t" + std::to_string(disk.size) + "\t" +
                              Utf8(disk.bus) + "\t" + Utf8(disk.model) + "\t" + roots);
    }
    return 0;
}

int ExtractCommand(const std::vector<std::wstring>& args) {
    Options options = ParseOptions(args);
    if ((!IsDriveLetter(options.source) && !options.format) || options.out.empty())
        return Usage();
    std::shared_ptr<Ntfs::ScanState> state =
        RunScan(options.source, options.deep, ~0ull, options.format, options.continueDeep);
    if (!state->message.empty())
        return Fail(state->message);
    Ntfs::Volume volume;
    std::wstring error;
    // Format-recovery entries carry their partition's offset and cluster size over the raw disk.
    if (!(state->diskPath.empty() ? volume.OpenVolume(options.source, error)
                                  : volume.OpenDisk(state->diskPath, error)))
        return Fail(error);
    for (const Ntfs::Entry& entry : state->entries) {
        if (entry.isFolder)
            continue;
        std::wstring path = OutputPath(options.out, entry);
        std::string line = std::to_string(SaveEntry(volume, entry, path)) + "\t" + Utf8(path) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

int CheckCommand(const std::vector<std::wstring>& files) {
    if (files.empty())
        return Usage();
    for (const std::wstring& file : files) {
        std::ifstream in(std::filesystem::path(file), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::wstring name = std::filesystem::path(file).filename().wstring();
        size_t dot = name.rfind(L'.');
        std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
        int verdict = FileCheck::Check(bytes.data(), static_cast<uint32_t>(bytes.size()), ext);
        std::string line = std::to_string(verdict) + "\t" + Utf8(file) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

int RepairCommand(const std::vector<std::wstring>& args) {
    if (args.size() != 3 || args[1] != L"--out")
        return Usage();
    std::ifstream in(std::filesystem::path(args[0]), std::ios::binary);
    if (!in)
        return Fail(L"cannot read " + args[0]);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::wstring ext = std::filesystem::path(args[0]).extension().wstring();
    std::wstring note;
    if (!FileCheck::Repair(ext, bytes, note))
        return Fail(L"not repaired");
    std::ofstream out(std::filesystem::path(args[2]), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        return Fail(L"cannot write " + args[2]);
    PrintLine("note", Utf8(note));
    return 0;
}

int ImageCommand(const std::vector<std::wstring>& args) {
    std::vector<std::wstring> paths;
    uint64_t stopAfter = ~0ull;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--stop-after" && i + 1 < args.size())
            stopAfter = std::stoull(args[++i]);
        else
            paths.push_back(args[i]);
    }
    if (paths.size() != 2)
        return Usage();
    auto state = std::make_shared<Ntfs::ImageState>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    worker.Start([=] { Ntfs::CreateImage(paths[0], paths[1], state, Ntfs::StopToken(flag)); });
    // Healthy blocks take well under a millisecond each, so the stop is watched without sleeping.
    while (!state->finished.load()) {
        if (state->bytesDone.load() >= stopAfter)
            flag->store(true);
        if (stopAfter == ~0ull)
            Sleep(5);
    }
    worker.Join();
    PrintNumber("bytesDone", state->bytesDone.load());
    PrintNumber("bytesTotal", state->bytesTotal.load());
    PrintNumber("bytesUnreadable", state->bytesUnreadable.load());
    PrintNumber("pass", static_cast<uint64_t>(state->pass.load()));
    PrintNumber("stopped", state->stopped.load());
    PrintNumber("resumed", state->resumed.load());
    PrintLine("message", Utf8(state->message));
    return state->message.empty() ? 0 : 1;
}

int RebuildCommand(const std::vector<std::wstring>& args) {
    if (args.empty())
        return Usage();
    std::vector<std::vector<uint8_t>> references;
    for (size_t i = 1; i < args.size(); ++i) {
        std::ifstream in(std::filesystem::path(args[i]), std::ios::binary);
        if (!in)
            return Fail(L"cannot read " + args[i]);
        references.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::wstring note;
    const bool rebuilt = Mp4Fix::Rebuild(args[0], references, note);
    PrintNumber("rebuilt", rebuilt ? 1 : 0);
    PrintLine("note", Utf8(note));
    return 0;
}

int TextCommand(const std::vector<std::wstring>& args) {
    if (args.size() != 3 || args[1] != L"--out")
        return Usage();
    std::ifstream in(std::filesystem::path(args[0]), std::ios::binary);
    if (!in)
        return Fail(L"cannot read " + args[0]);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::filesystem::path path(args[0]);
    std::wstring text;
    if (!FileCheck::ExtractText(bytes.data(), static_cast<uint32_t>(bytes.size()), path.extension().wstring(), text))
        return Fail(L"no text");
    const std::string file = Ntfs::TextFileBytes(path.filename().wstring(), text);
    std::ofstream out(std::filesystem::path(args[2]), std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return out ? 0 : Fail(L"cannot write " + args[2]);
}

int LenCommand(const std::vector<std::wstring>& args) {
    if ((args.size() != 2 && args.size() != 4) || (args.size() == 4 && args[2] != L"--max"))
        return Usage();
    const uint64_t offset = std::wcstoull(args[1].c_str(), nullptr, 10);
    const uint64_t most = args.size() == 4 ? std::wcstoull(args[3].c_str(), nullptr, 10) : ~0ull;
    Ntfs::Volume volume;
    std::wstring error;
    if (!volume.OpenDisk(args[0], error))
        return Fail(error);
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    // The head the recogniser tests: 192 bytes, zeros past the end of the source.
    uint8_t head[192] = {};
    probe.SetWindow(offset, sizeof head);
    probe.Read(0, head, static_cast<uint32_t>(std::min<uint64_t>(sizeof head, probe.WindowLength())));
    probe.SetWindow(offset, std::min(most, Ntfs::MaxCarveLength(head)));
    const Ntfs::SignatureHit hit = Ntfs::MatchSignature(head, probe);
    PrintNumber("length", hit.length);
    PrintLine("ext", hit.length ? Utf8(hit.extension) : "");
    PrintNumber("gapStart", hit.gapOffset);
    PrintNumber("gapLength", hit.gapLength);
    PrintNumber("confirmed", hit.length && hit.lengthConfirmed ? 1 : 0);
    PrintNumber("moovMissing", hit.moovMissing ? 1 : 0);
    return 0;
}

int ExifCommand(const std::wstring& file) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in)
        return Fail(L"cannot read " + file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The probe reads the file's bytes from its memory block; the unopened source only gives the
    // window its size in whole sectors.
    const uint64_t size = bytes.size();
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    Ntfs::Volume volume;
    volume.totalSectors = bytes.size() / 512;
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    probe.SetMemoryBlock(bytes.data(), 0, bytes.size());
    probe.SetWindow(0, size);
    FILETIME capture{};
    PrintLine("date", Utf8(Ntfs::ExifDate(probe, size, &capture)));
    SYSTEMTIME utc{};
    char text[32] = {};
    if ((capture.dwLowDateTime || capture.dwHighDateTime) && FileTimeToSystemTime(&capture, &utc))
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", utc.wYear, utc.wMonth, utc.wDay,
                      utc.wHour, utc.wMinute, utc.wSecond);
    PrintLine("utc", text);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return Usage();
    std::wstring command = argv[1];
    if (command == L"open" && argc == 3)
        return OpenCommand(argv[2]);
    if (command == L"scan")
        return ScanCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"drives" && argc == 2)
        return DrivesCommand();
    if (command == L"recover")
        return RecoverCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"extract")
        return ExtractCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"image")
        return ImageCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"check")
        return CheckCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"repair")
        return RepairCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"text")
        return TextCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"rebuild")
        return RebuildCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"len")
        return LenCommand(std::vector<std::wstring>(argv + 2, argv + argc));
    if (command == L"exif" && argc == 3)
        return ExifCommand(argv[2]);
    return Usage();
}
