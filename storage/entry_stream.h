// Streaming a found item's bytes out of the source in file order, and the writer that puts large
// pieces on the destination disk in the background while the next piece is read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/entry.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// Outcome of StreamEntry.
namespace CopyResult {
constexpr int32_t Complete = 0;     // every byte up to the limit was read
constexpr int32_t Partial = 1;      // some bytes were unreadable, beyond the runs or undecodable
constexpr int32_t AllZero = 2;      // every read succeeded and every byte read was zero (wiped space)
constexpr int32_t Stopped = -1;     // the run's stop flag was set
constexpr int32_t WriteFailed = -2; // the sink refused a piece
} // namespace CopyResult

// Receives the next piece of an item's bytes; the data is valid only during the call. Returning
// false stops the stream.
using EntrySink = std::function<bool(const uint8_t* data, uint32_t length)>;

// Hands the first min(maxBytes, entry.size) bytes of the entry to sink in file order, in pieces of
// up to 4 MiB: resident bytes, clusters of its runs, zeros for sparse runs and for what cannot be
// read or decoded. Adds the bytes it accounts for to progress.bytesDone and touches nothing else of
// progress. An entry with its own cluster size sets the volume's dataOffset and clusterSize, which
// stay so. Returns a CopyResult; throws only std::bad_alloc (for its buffers of at most 32 MiB).
int32_t StreamEntry(Volume& volume, const Entry& entry, const EntrySink& sink, RecoverState& progress,
                    const StopToken& stop, uint64_t maxBytes);

// Writes a destination file piece by piece; pieces of 1 MiB or more go to a background thread
// while the caller reads the next one. The caller opens, owns and closes the handle; one thread
// uses the writer. At most one background write is in flight.
class OverlapWriter {
public:
    explicit OverlapWriter(HANDLE handle) : handle(handle) {}
    OverlapWriter(const OverlapWriter&) = delete;
    OverlapWriter& operator=(const OverlapWriter&) = delete;
    // Waits for a background write still running; does not close the handle.
    ~OverlapWriter();

    // Writes the piece (a copy of it when in the background, so data may be reused at once).
    // False when this piece or the previous background write failed.
    bool Write(const uint8_t* data, uint32_t length);
    // One synchronous WriteFile; true only when every byte was written.
    bool WriteNow(const uint8_t* data, uint32_t length);
    // The background task's function: writes pending; true only when every byte was written.
    bool WritePending();
    // Waits for the background write; its result, or true when nothing was pending. A false result
    // means the file is incomplete.
    bool Finish();

private:
    HANDLE handle;
    std::vector<uint8_t> pending; // the copy being written in the background
    BackgroundTask task;
};

// The recovery's sink: appends each piece to keep (when not null) and then writes it with writer.
// When keep cannot grow (std::bad_alloc) it is emptied and no longer used, and the copy goes on.
// keep and writer must outlive the returned sink, which is meant to be used as one copy.
EntrySink CopyEntrySink(std::vector<uint8_t>* keep, OverlapWriter& writer);

} // namespace Ntfs
