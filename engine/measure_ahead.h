// Measuring the carving's costly candidates ahead: a photo found in free space is decoded whole to
// learn where it ends, which makes the carving bound by one processor. Threads of their own, each
// with its own Volume and Probe, measure the cluster starts that begin like such a file while the
// carving tests the starts before them, and the carving takes the result instead of measuring the
// start itself. A measurement depends only on the source's bytes and its window, so a result
// measured ahead is the one the carving would have made.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/signature.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

class MeasureAhead {
public:
    // Opens a second reader of source for each of up to threads threads; with none open, nothing
    // is measured ahead. stop must outlive the object.
    MeasureAhead(const Volume& source, uint32_t alignment, const StopToken& stop, int threads);
    ~MeasureAhead();
    MeasureAhead(const MeasureAhead&) = delete;
    MeasureAhead& operator=(const MeasureAhead&) = delete;

    // Whether a start with these first bytes is worth measuring ahead (its measurement may decode
    // or walk the whole file).
    static bool Worth(const uint8_t* head);
    bool Active() const { return !workers.empty(); }
    // Queues the start at absolute source offset offset; head holds its first 192 bytes. Any thread.
    void Queue(uint64_t offset, const uint8_t* head);
    // The hit measured ahead for offset, waiting while it is being measured. False when the start
    // was not queued, no thread has begun it or its thread ran out of memory: the start is then
    // dropped and the caller measures it.
    bool Take(uint64_t offset, SignatureHit& hit);
    // Forgets the starts before offset that the carving passed without testing.
    void DropBefore(uint64_t offset);

private:
    enum class Stage { Queued, Measuring, Done };
    struct Item {
        Stage stage = Stage::Queued;
        uint8_t head[192] = {};
        SignatureHit hit;
    };
    struct Worker;

    static DWORD WINAPI ThreadProc(void* self);
    void Work(Worker& worker);

    const StopToken& stop;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    std::map<uint64_t, Item> items;
    bool quitting = false;
    std::vector<std::unique_ptr<Worker>> workers;
};

} // namespace Ntfs
