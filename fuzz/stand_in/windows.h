// The Win32 surface the byte parsers and the recovery use, for the native sanitizer fuzz build:
// the types, constants and calls the code names, written from what it needs and nothing more. The
// calls are served by stand_in.cpp from memory: a device holding the fuzzer's bytes (with failing
// byte ranges and a read budget) and a small file system for what a recovery creates. fuzz_host.h
// lets a target set both up and look at what happened.
//
// wchar_t stays the platform's 32-bit type: the code keeps one UTF-16 unit per wchar_t and never
// reinterprets a wchar_t buffer as bytes, so its texts behave as on Windows, and the C library's
// wide functions (towlower, wcschr, swprintf behind std::to_wstring) keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef ULONG* PULONG;
typedef DWORD* LPDWORD;
typedef long LONG;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef const wchar_t* LPCWCH;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef struct StandInModule* HMODULE;
typedef struct StandInWindow* HWND; // only named by declarations the targets never call
typedef int(WINAPI* FARPROC)();

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define WM_APP 0x8000u
#define INFINITE 0xFFFFFFFFul
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFul

// System error codes the code tests for or reports, and those the stand-in sets.
#define ERROR_FILE_NOT_FOUND 2ul
#define ERROR_PATH_NOT_FOUND 3ul
#define ERROR_ACCESS_DENIED 5ul
#define ERROR_INVALID_HANDLE 6ul
#define ERROR_NOT_ENOUGH_MEMORY 8ul
#define ERROR_NO_MORE_FILES 18ul
#define ERROR_CRC 23ul
#define ERROR_NOT_SUPPORTED 50ul
#define ERROR_INSUFFICIENT_BUFFER 122ul
#define ERROR_FILE_EXISTS 80ul
#define ERROR_INVALID_PARAMETER 87ul
#define ERROR_INVALID_NAME 123ul
#define ERROR_ALREADY_EXISTS 183ul
#define ERROR_REQUEST_ABORTED 1235ul

#define GENERIC_READ 0x80000000ul
#define GENERIC_WRITE 0x40000000ul
#define FILE_SHARE_READ 0x1ul
#define FILE_SHARE_WRITE 0x2ul
#define FILE_SHARE_DELETE 0x4ul
#define CREATE_NEW 1ul
#define CREATE_ALWAYS 2ul
#define OPEN_EXISTING 3ul
#define FILE_BEGIN 0ul
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000ul
#define FILE_ATTRIBUTE_DIRECTORY 0x10ul
#define FILE_ATTRIBUTE_NORMAL 0x80ul
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400ul
#define IsReparseTagNameSurrogate(tag) (((tag)&0x20000000ul) != 0)

#define MEM_COMMIT 0x1000ul
#define MEM_RESERVE 0x2000ul
#define MEM_RELEASE 0x8000ul
#define PAGE_READWRITE 0x04ul

#define WAIT_OBJECT_0 0ul
#define WAIT_FAILED 0xFFFFFFFFul

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#define PROGRESS_CONTINUE 0ul
#define PROGRESS_CANCEL 1ul
#define COPY_FILE_FAIL_IF_EXISTS 0x1ul
#define SEM_FAILCRITICALERRORS 0x1u

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
// The stand-in's zone is UTC: its fields are never read.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
};
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#define TIME_ZONE_ID_UNKNOWN 0u

// Only the position of a synchronous read is carried; no event, no asynchronous completion.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct SECURITY_ATTRIBUTES;

struct SRWLOCK {
    PVOID Ptr;
};
#define SRWLOCK_INIT                                                                                         \
    { nullptr }

struct CONDITION_VARIABLE {
    PVOID Ptr;
};
#define CONDITION_VARIABLE_INIT                                                                              \
    { nullptr }

struct SYSTEM_INFO {
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0; // the reparse tag of a reparse point
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

typedef DWORD(CALLBACK* LPPROGRESS_ROUTINE)(LARGE_INTEGER totalSize, LARGE_INTEGER totalTransferred,
                                            LARGE_INTEGER streamSize, LARGE_INTEGER streamTransferred,
                                            DWORD streamNumber, DWORD reason, HANDLE source,
                                            HANDLE destination, LPVOID data);
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

DWORD GetLastError();
void SetLastError(DWORD code);

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE handle);
BOOL FlushFileBuffers(HANDLE handle);
BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size);
BOOL SetFileTime(HANDLE handle, const FILETIME* created, const FILETIME* accessed, const FILETIME* modified);
BOOL GetFileTime(HANDLE handle, FILETIME* created, FILETIME* accessed, FILETIME* modified);
BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL CopyFileExW(LPCWSTR source, LPCWSTR destination, LPPROGRESS_ROUTINE progress, LPVOID data, BOOL* cancel,
                 DWORD flags);
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE find);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial, LPDWORD maxComponent,
                           LPDWORD flags, LPWSTR fsName, DWORD fsNameSize);
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR mountPoint, DWORD size);
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volume, DWORD size);
// The drives: the device's letter (when its path is "\\.\X:") and every letter the memory file
// system holds paths on, all fixed.
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR root);
UINT GetErrorMode();
UINT SetErrorMode(UINT mode);

int CompareStringOrdinal(LPCWCH a, int aLength, LPCWCH b, int bLength, BOOL ignoreCase);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);
// The OEM code page is taken as a single-byte one that keeps ASCII and maps every other byte to the
// code point of the same value; the program only needs one unit per byte and no failure.
#define CP_OEMCP 1u
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outLength);

// Times: the stand-in's local time is UTC. Invalid fields fail, as they do on Windows.
BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* out);
BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out);
BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc);
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);
#define IS_HIGH_SURROGATE(c) ((c) >= 0xD800 && (c) <= 0xDBFF)

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
void GetSystemInfo(SYSTEM_INFO* info);

HMODULE GetModuleHandleW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Threads are never started: CreateThread fails, so every task runs at once on its caller, as the
// program's task and pool classes do when the system gives no thread.
HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD id);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// No events either: a kept thread is never made, and its calls run on their caller too.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds);

// One thread runs each fuzz input, so an exclusive lock taken again by the thread that holds it
// (a deadlock on Windows) is a finding.
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
// With no second thread a wait on a condition could never end.
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds, ULONG flags);
void WakeAllConditionVariable(CONDITION_VARIABLE* condition);

// A second handle on an open file is refused, as a system short of handles would.
#define DUPLICATE_SAME_ACCESS 0x00000002
HANDLE GetCurrentProcess();
HANDLE ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
