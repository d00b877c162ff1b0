// The two disk queries the source opening asks (see windows.h of this folder). The control codes
// are the system's: CTL_CODE(IOCTL_DISK_BASE 7, function, METHOD_BUFFERED 0, access), any access
// for the geometry (function 0x28), read access for the length (function 0x17).
#pragma once

#include <windows.h>

#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX 0x000700A0ul
#define IOCTL_DISK_GET_LENGTH_INFO 0x0007405Cul
// The imaging's request to make its image file sparse (FILE_DEVICE_FILE_SYSTEM 9, function 49).
#define FSCTL_SET_SPARSE 0x000900C4ul

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    DWORD MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};

struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
    BYTE Data[1];
};

struct GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
};
