// Operations on files the recovery has saved in the destination: reading one back whole, writing a
// side file beside it, and replacing its bytes with repaired ones while the old file stays as a
// backup. None of them is ever used on the scanned source; none takes a lock or shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ntfs {

// Reads the whole file at path (opened as given: callers pass the LongPath form) into bytes,
// replacing what they held. False, with bytes empty, when the file cannot be opened or read to its
// end, is larger than 256 MiB, or no memory is left for it.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes);

// Creates path as a new file (an existing one is never touched) and writes count bytes from data.
// False when it cannot be created or written; a file it could not finish is deleted again.
bool WriteNewFile(const std::wstring& path, const void* data, size_t count);

// Renames the file at path to its free backup name (" (고치기 전)" before the extension) and writes
// bytes as a new file at path that carries the old file's times. False when anything fails; the old
// file is then back under its own name. Callers hold the run's nameLock, which covers the choice of
// the backup name.
bool ReplaceWithBackup(const std::wstring& path, const std::vector<uint8_t>& bytes);

} // namespace Ntfs
