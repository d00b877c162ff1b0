// Work over the result rows spread over the machine's cores while the user-interface thread waits
// for it and keeps the window answering (the keep-alive peek). Used for the filter pass and the
// sort of up to millions of rows; small inputs run on the calling thread alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/app/keep_alive.h"

namespace ParallelRows {

// Below this many items one thread does the work: starting threads would cost more than it saves.
constexpr size_t kSerialLimit = 50000;

// How many parts to cut work into: the processor count, at most 16.
unsigned PartCount();

// Runs work(0) ... work(count - 1) on threads of their own and returns when all have ended,
// peeking the message queue every 250 ms meanwhile (work never touches a window). A thread that
// cannot be started runs its part on the calling thread, and so does a single part.
void Run(unsigned count, const std::function<void(unsigned)>& work);

// One part of the merge of the runs [begin, middle) and [middle, end) of a level.
struct MergeTask {
    size_t begin, middle, end;
    unsigned part;
};

// Merges the task's share of its two runs from items into merged: the merged positions
// [d0, d1) of the run pair, cut along the merge path so that the parts meet exactly. A run without
// a partner (middle equal to end) is copied.
template <class T, class Less>
void MergePart(const T* items, T* merged, const MergeTask& task, unsigned parts, Less& less) {
    const T* a = items + task.begin;
    const T* b = items + task.middle;
    const size_t na = task.middle - task.begin;
    const size_t nb = task.end - task.middle;
    // Where the first d merged items split between the two runs: the smallest i such that a[i]
    // does not come before b[d - i - 1] (ties take from the left run, as a stable sort does).
    auto split = [&](size_t d) {
        size_t lo = d > nb ? d - nb : 0, hi = std::min(d, na);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (!less(b[d - mid - 1], a[mid]))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    size_t d0 = (na + nb) * task.part / parts, d1 = (na + nb) * (task.part + 1) / parts;
    size_t i0 = split(d0), i1 = split(d1);
    std::merge(a + i0, a + i1, b + (d0 - i0), b + (d1 - i1), merged + task.begin + d0, less);
}

// The same order as std::stable_sort(items, less): the parts are stable-sorted each on its own
// thread and merged pairwise, every merge itself cut into parts along its merge path, taking from
// the left run on ties. less must be safe to call from several threads at once.
template <class T, class Less> void StableSort(std::vector<T>& items, Less less) {
    const size_t n = items.size();
    const unsigned parts = PartCount();
    if (n < kSerialLimit || parts < 2) {
        std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
            KeepAlive();
            return less(a, b);
        });
        return;
    }
    std::vector<size_t> bounds;
    for (unsigned i = 0; i <= parts; ++i)
        bounds.push_back(n * i / parts);
    Run(parts, [&](unsigned i) {
        std::stable_sort(items.begin() + bounds[i], items.begin() + bounds[i + 1], less);
    });

    // Each level merges neighbouring runs; all merges of a level share one set of threads, since
    // starting a thread costs milliseconds under Wine.
    std::vector<T> merged(n);
    while (bounds.size() > 2) {
        std::vector<size_t> next;
        std::vector<MergeTask> tasks;
        for (size_t run = 0; run + 1 < bounds.size(); run += 2) {
            next.push_back(bounds[run]);
            size_t end = run + 2 < bounds.size() ? bounds[run + 2] : bounds[run + 1];
            size_t middle = bounds[run + 1];
            for (unsigned p = 0; p < parts; ++p)
                tasks.push_back({bounds[run], middle, end, p});
        }
        next.push_back(n);
        Run(parts, [&](unsigned thread) {
            for (size_t k = thread; k < tasks.size(); k += parts)
                MergePart(items.data(), merged.data(), tasks[k], parts, less);
        });
        bounds.swap(next);
        items.swap(merged);
    }
}

} // namespace ParallelRows
