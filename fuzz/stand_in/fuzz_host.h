// What a fuzz target sets up and inspects in the stand-in system of windows.h: the memory-backed
// device, its failing ranges and read budget, the answers of the disk queries, and the memory file
// system a recovery writes into. Everything is reset by Reset() at the start of each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FuzzHost {

// Forgets the device, the file system and every count; ends with the default budget.
void Reset();

// CreateFileW on path (compared case-insensitively, e.g. L"\\\\.\\X:") opens bytes as a read-only
// device from then on. The bytes are copied; a device padded before keeps its length.
void SetDevice(const std::wstring& path, const uint8_t* bytes, size_t size);

// Makes the device size bytes long (when that is more than it holds): the bytes past those given
// read as zeros, without being held in memory.
void PadDevice(uint64_t size);

// Reads that touch [begin, end) of the device fail, as a failing disk's sectors do.
void FailRange(uint64_t begin, uint64_t end);

// ReadFile calls on the device, and bytes they ask for (counting failed calls too), past which the
// run aborts with a report: a loop driven by the disk's data shows up as a finding.
void SetReadBudget(uint64_t calls, uint64_t bytes);

// Calls stop (which sets a run's stop flag) as the device's read number call begins, so that a
// target can stop a run in the middle of whatever it reads.
void StopAtRead(uint64_t call, std::function<void()> stop);

// Makes IOCTL_DISK_GET_LENGTH_INFO and IOCTL_DISK_GET_DRIVE_GEOMETRY_EX answer with these values.
// By default both fail with ERROR_NOT_SUPPORTED, as they do under Wine for an image.
void AnswerLength(int64_t length);
void AnswerGeometry(uint32_t bytesPerSector, int64_t diskSize);

struct DeviceCounts {
    uint64_t calls = 0;
    uint64_t bytesAsked = 0;
    uint64_t failedCalls = 0;
};
DeviceCounts Device();

// The memory file system: paths are kept as given (the "\\?\" prefix removed) and compared
// case-insensitively; drive roots "X:\" always exist as folders.
void AddFolder(const std::wstring& path);
void AddFile(const std::wstring& path, uint64_t size);

// Every path the program created (folders by CreateDirectoryW, files by CreateFileW or CopyFileExW),
// in order, without the "\\?\" prefix, as passed in (before any check of the file system).
const std::vector<std::wstring>& CreatedPaths();
// Every path asked about with GetFileAttributesW or GetFileAttributesExW, as passed in.
const std::vector<std::wstring>& LookedUpPaths();
// Bytes written into files of the memory file system, in all.
uint64_t BytesWritten();
// Handles (device, files, listings) opened and not closed yet.
size_t OpenHandles();

} // namespace FuzzHost
