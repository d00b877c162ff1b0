/*
 * Runs functions on Win32 threads and brings their results back to the thread that started them.
 * BackgroundTask makes a thread for each call, while ReusableTask keeps one and hands it calls
 * through a pair of events; both run the function on the caller when no thread can be had.
 * WorkPool spreads items over ReusableTask slots within a cost budget and runs their completions
 * on the owning thread. There are no locks: a result may be read only after the wait for its
 * thread or event.
 */
#include "storage/threads.h"

#include <stdexcept>
#include <vector>

namespace Ntfs {

BackgroundTask::~BackgroundTask() {
    CloseThread();
}

void BackgroundTask::CloseThread() {
    if (!thread)
        return;
    // After this wait the thread no longer uses this object, so its fields may be read, replaced
    // or destroyed.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

void BackgroundTask::Start(std::function<bool()> f) {
    CloseThread();
    active = true;
    // The new thread reads function through this, so it must be in place before CreateThread.
    function = std::move(f);
    thread = CreateThread(nullptr, 0, &BackgroundTask::ThreadProc, this, 0, nullptr);
    if (!thread)
        result = function();
}

DWORD WINAPI BackgroundTask::ThreadProc(void* self) {
    auto* task = static_cast<BackgroundTask*>(self);
    task->result = task->function();
    return 0;
}

bool BackgroundTask::Join() {
    CloseThread();
    active = false;
    function = nullptr;
    return result;
}

ReusableTask::~ReusableTask() {
    if (active)
        Join();
    // The thread is idle by now, waiting on startEvent; quit must be set before the event wakes
    // it.
    if (thread) {
        quit = true;
        SetEvent(startEvent);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (HANDLE event : {startEvent, doneEvent})
        if (event)
            CloseHandle(event);
}

void ReusableTask::MakeThread() {
    // Set even if creation fails below, so that later calls run inline without trying again.
    triedThread = true;
    startEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual reset, so that a wait on Finished does not take the signal Join waits for.
    doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (startEvent && doneEvent)
        thread = CreateThread(nullptr, 0, &ReusableTask::ThreadProc, this, 0, nullptr);
}

// The events order the fields: the owner writes function (or quit) before it sets startEvent, the
// thread writes result before it sets doneEvent.
DWORD WINAPI ReusableTask::ThreadProc(void* self) {
    auto* task = static_cast<ReusableTask*>(self);
    for (;;) {
        WaitForSingleObject(task->startEvent, INFINITE);
        if (task->quit)
            return 0;
        task->result = task->function();
        SetEvent(task->doneEvent);
    }
}

void ReusableTask::Start(std::function<bool()> f) {
    if (active)
        Join();
    if (!triedThread)
        MakeThread();
    active = true;
    function = std::move(f);
    if (thread) {
        // Clears the previous call's signal, which would let Join return early. After SetEvent it
        // would be too late: a quick call could already have signalled, and Join would wait
        // forever.
        ResetEvent(doneEvent);
        SetEvent(startEvent);
    }
    else
        result = function();
}

bool ReusableTask::Join() {
    if (active && thread)
        WaitForSingleObject(doneEvent, INFINITE);
    active = false;
    function = nullptr;
    return result;
}

bool JoinEach(ReusableTask* tasks, size_t count) {
    bool ok = true;
    // Join stands left of && so that an earlier failure does not skip the wait for later tasks.
    for (size_t i = 0; i < count; ++i)
        if (tasks[i].IsActive())
            ok = tasks[i].Join() && ok;
    return ok;
}

bool WorkPool::CallJob(const std::function<void()>& job) {
    try {
        if (job)
            job();
    } catch (...) {
        // A failed item must not take the pool's thread down; its completion still runs.
    }
    return true;
}

void WorkPool::Run(uint64_t cost, std::function<void()> job, std::function<void()> done) {
    int slot = WaitForSlot(cost);
    slots[slot].cost = cost;
    slots[slot].completion = std::move(done);
    slots[slot].task.Start([job = std::move(job)] { return CallJob(job); });
}

int WorkPool::WaitForSlot(uint64_t cost) {
    for (;;) {
        uint64_t running = 0;
        std::vector<HANDLE> handles;
        int free = -1;
        for (int i = 0; i < count; ++i) {
            ReusableTask& task = slots[i].task;
            // A null Finished means the item ran inline and is already done; otherwise the zero
            // timeout only polls.
            if (task.IsActive() && (!task.Finished() || WaitForSingleObject(task.Finished(), 0) == WAIT_OBJECT_0))
                JoinSlot(i);
            if (task.IsActive()) {
                running += slots[i].cost;
                handles.push_back(task.Finished());
            } else if (free < 0) {
                free = i;
            }
        }
        // An item dearer than the whole budget still runs, but only alone.
        if (free >= 0 && (running == 0 || running + cost <= costLimit))
            return free;
        // With count at least 1 the list is not empty here: either every slot is active or the
        // running ones hold the budget. With a limit of 100 and 70 running, a cost of 30 would
        // have fitted and 40 waits.
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    }
}

void WorkPool::JoinSlot(int slot) {
    slots[slot].task.Join();
    // The slot is emptied before the completion is called, so its cost is already given back by
    // then.
    std::function<void()> completion = std::move(slots[slot].completion);
    slots[slot].completion = nullptr;
    slots[slot].cost = 0;
    if (completion)
        completion();
}

void WorkPool::JoinAll() {
    for (int i = 0; i < count; ++i)
        if (slots[i].task.IsActive())
            JoinSlot(i);
}

int32_t ProcessorCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

} // namespace Ntfs

WorkerThread::~WorkerThread() {
    if (handle)
        Join();
}

void WorkerThread::Start(std::function<void()> job) {
    // The copy on the heap belongs to the new thread, which deletes it after the call; it is
    // deleted here only when no thread started.
    auto* heapJob = new std::function<void()>(std::move(job));
    handle = CreateThread(nullptr, 0, &WorkerThread::ThreadProc, heapJob, 0, nullptr);
    if (!handle) {
        delete heapJob;
        throw std::runtime_error("CreateThread failed");
    }
}

DWORD WINAPI WorkerThread::ThreadProc(void* job) {
    auto* heapJob = static_cast<std::function<void()>*>(job);
    (*heapJob)();
    delete heapJob;
    return 0;
}

void WorkerThread::Join() {
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    // Null marks that no thread is held, so the destructor does not join a second time.
    handle = nullptr;
}
