// How the main window starts its job thread.
#pragma once

#include <functional>

#include "storage/threads.h"

namespace JobThread {

// Starts job on the worker's thread; throws when no thread can be created. A variable only so
// that the failure of the thread creation can be reproduced; the program never replaces it.
using StartFunction = void (*)(WorkerThread& worker, std::function<void()> job);
extern StartFunction start;

} // namespace JobThread
