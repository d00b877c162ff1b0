// One card of the card list (a drive, the recycle bins, a physical disk or an imaging card), or an
// image file chosen for scanning: what a scan start is given.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DriveInfo {
    // What a card stands for (values of kind).
    enum Kind : int { Source = 0, CreateImageCard = 1, ImageFileCard = 2, ImageFile = 3 };

    std::wstring path; // "X:\", "\\.\PhysicalDriveN", "::RECYCLE", an image path, or empty
    std::wstring name; // the card's title line
    std::wstring detail1;
    std::wstring detail2;
    std::wstring detail3;
    double usedPercent = -1.0; // used space of a drive, 0 to 100; -1 draws no usage bar
    bool holdsWindows = false; // the drive (or a volume of the disk) holds the Windows folder
    bool recycleBin = false;
    bool wholeDisk = false; // a scan of it is a format-recovery scan
    int kind = Source;
    std::vector<std::wstring> volumes; // "X:" of each volume on a disk
    HICON icon = nullptr;              // owned by the card list; copies share it without owning it
};
