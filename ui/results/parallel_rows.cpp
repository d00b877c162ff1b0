/*
 * Cuts work into numbered parts, gives each a thread where one can be started, and waits by
 * polling a counter so that the caller can keep calling KeepAlive.
 */
#include "ui/results/parallel_rows.h"

#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace ParallelRows {

unsigned PartCount() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

void Run(unsigned count, const std::function<void(unsigned)>& work) {
    if (count == 1) {
        work(0);
        return;
    }
    std::atomic<unsigned> done{0};
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads.emplace_back([&work, &done, i] {
                work(i);
                done.fetch_add(1);
            });
        } catch (const std::system_error&) {
            work(i);
            done.fetch_add(1);
        }
    }
    // Joining straight away would block without KeepAlive; the joins below are still needed, since
    // the threads use work and done by reference.
    while (done.load() < count) {
        KeepAlive();
        Sleep(1);
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace ParallelRows
