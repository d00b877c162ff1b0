/*
 * Runs a small producer and consumer queue over one map keyed by source offset. Queue adds a
 * start, a worker thread in Work marks it Measuring, measures it with the lock released and stores
 * the hit as Done, and Take removes the entry and hands the hit over. One lock guards the map and
 * the quit flag, and one condition variable serves both idle workers and a waiting Take. The
 * worker list is filled in the constructor and not changed afterwards, so it is read without the
 * lock.
 */
#include "engine/measure_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/probe_reader.h"

namespace Ntfs {

namespace {

// Starts queued beyond this wait for the carving to measure them itself.
constexpr size_t kMostQueued = 512;

bool At(const uint8_t* head, size_t offset, const char* text, size_t length) {
    return std::memcmp(head + offset, text, length) == 0;
}

} // namespace

struct MeasureAhead::Worker {
    MeasureAhead* owner = nullptr;
    Volume volume;
    std::unique_ptr<Probe> probe;
    HANDLE thread = nullptr;
};

MeasureAhead::MeasureAhead(const Volume& source, uint32_t alignment, const StopToken& stop, int threads)
    : stop(stop) {
    try {
        for (int i = 0; i < threads; ++i) {
            auto worker = std::make_unique<Worker>();
            if (!worker->volume.OpenSecondReader(source))
                return;
            worker->owner = this;
            worker->probe = std::make_unique<Probe>(worker->volume, stop);
            worker->probe->SetAlignment(alignment);
            // Makes room before the thread exists, so the push_back below cannot throw and destroy
            // a Worker its thread is already using.
            workers.reserve(workers.size() + 1);
            worker->thread = CreateThread(nullptr, 0, &MeasureAhead::ThreadProc, worker.get(), 0, nullptr);
            if (!worker->thread)
                return;
            workers.push_back(std::move(worker));
        }
    } catch (const std::bad_alloc&) {
        // Fewer threads, or none: the carving measures the rest itself.
    }
}

MeasureAhead::~MeasureAhead() {
    {
        // Set under the lock so that a worker cannot test the flag, miss the wake and then sleep
        // for good.
        ExclusiveLock hold(lock);
        quitting = true;
    }
    WakeAllConditionVariable(&changed);
    for (const auto& worker : workers) {
        // A worker in the middle of a measurement finishes it first; the map, lock and Worker must
        // stay alive until then.
        WaitForSingleObject(worker->thread, INFINITE);
        CloseHandle(worker->thread);
    }
}

// Reads at most the first 8 bytes of head.
bool MeasureAhead::Worth(const uint8_t* head) {
    return At(head, 0, "\xFF\xD8\xFF", 3) || At(head, 0, "\x89PNG", 4) || At(head, 0, "GIF8", 4) ||
           At(head, 0, "%PDF-", 5) || At(head, 0, "PK\x03\x04", 4) || At(head, 4, "ftyp", 4) ||
           At(head, 0, "ID3", 3) || At(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) ||
           At(head, 0, "\x1A\x45\xDF\xA3", 4) || At(head, 0, "OggS", 4) || At(head, 0, "RIFF", 4);
}

void MeasureAhead::Queue(uint64_t offset, const uint8_t* head) {
    if (workers.empty())
        return;
    {
        ExclusiveLock hold(lock);
        // Entries being measured or finished but not yet taken count towards the limit too. A
        // repeated offset keeps its existing entry and any result in it.
        if (items.size() >= kMostQueued || items.count(offset) != 0)
            return;
        std::memcpy(items[offset].head, head, sizeof Item::head);
    }
    // Wakes all, because a single wake could go to a thread waiting in Take instead of an idle
    // worker.
    WakeAllConditionVariable(&changed);
}

bool MeasureAhead::Take(uint64_t offset, SignatureHit& hit) {
    if (workers.empty())
        return false;
    ExclusiveLock hold(lock);
    auto it = items.find(offset);
    while (it != items.end() && it->second.stage == Stage::Measuring) {
        SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        // Sleeping releases the lock, and the worker erases the entry when it runs out of memory,
        // so the old iterator may be dangling.
        it = items.find(offset);
    }
    if (it == items.end())
        return false;
    const bool measured = it->second.stage == Stage::Done;
    if (measured)
        hit = std::move(it->second.hit);
    items.erase(it);
    return measured;
}

void MeasureAhead::DropBefore(uint64_t offset) {
    if (workers.empty())
        return;
    ExclusiveLock hold(lock);
    for (auto it = items.begin(); it != items.end() && it->first < offset;)
        it = it->second.stage == Stage::Measuring ? std::next(it) : items.erase(it);
}

DWORD WINAPI MeasureAhead::ThreadProc(void* self) {
    auto* worker = static_cast<Worker*>(self);
    worker->owner->Work(*worker);
    return 0;
}

void MeasureAhead::Work(Worker& worker) {
    ExclusiveLock hold(lock);
    for (;;) {
        auto next = items.end();
        while (!quitting) {
            // The map is ordered by offset, so the lowest queued start goes first.
            next = std::find_if(items.begin(), items.end(),
                                [](const auto& item) { return item.second.stage == Stage::Queued; });
            if (next != items.end())
                break;
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        }
        if (quitting)
            return;
        const uint64_t offset = next->first;
        uint8_t head[sizeof Item::head];
        std::memcpy(head, next->second.head, sizeof head);
        // Marked before the lock is released, so no other worker picks the same start and Take
        // waits for it.
        next->second.stage = Stage::Measuring;
        ReleaseSRWLockExclusive(&lock);
        worker.probe->SetWindow(offset, stop.Stopped() ? 0 : MaxCarveLength(head));
        worker.probe->TrimScratch();
        SignatureHit hit;
        bool measured = true;
        try {
            hit = MatchSignatureOrThrow(head, *worker.probe);
            // The content verification after the scan would read and check the file again, one
            // at a time; here it is checked while its bytes are at hand, beside the carving.
            CheckContent(*worker.probe, hit);
        } catch (const std::bad_alloc&) {
            // The threads together hold more memory than the carving alone: a start this one could
            // not measure is left to the carving.
            measured = false;
        }
        // Taken back by hand because hold still expects to own the lock when the function returns.
        AcquireSRWLockExclusive(&lock);
        // A start being measured is never dropped, so it is still there.
        auto done = items.find(offset);
        if (measured) {
            done->second.hit = std::move(hit);
            done->second.stage = Stage::Done;
        } else {
            items.erase(done);
        }
        WakeAllConditionVariable(&changed);
    }
}

} // namespace Ntfs
