// kvtool: drives the engine from the command line for the tests and the demo. Output is UTF-8
// with LF line ends; failures print error=TEXT and exit with 1.
//
//   kvtool open SOURCE   opens a drive letter (X:) as a volume, or a disk or image path as raw
//                        bytes, and prints its geometry as key=value lines
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "storage/volume.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void PrintLine(const std::string& key, const std::string& value) {
    std::string line = key + "=" + value + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void PrintNumber(const char* key, uint64_t value) { PrintLine(key, std::to_string(value)); }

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

int Usage() {
    std::fputs("usage: kvtool open SOURCE\n", stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return Usage();
    std::wstring command = argv[1];
    if (command == L"open" && argc == 3)
        return OpenCommand(argv[2]);
    return Usage();
}
