// Threads of the C++ library; the processors of the process's affinity mask.
#include <sched.h>

#include <new>
#include <thread>

#include "system/threads.h"

namespace px {

unsigned ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace detail {

struct StartedThread {
    std::thread thread;
};

StartedThread* StartThread(void (*entry)(void*), void* argument) noexcept {
    auto* started = new (std::nothrow) StartedThread;
    if (!started) return nullptr;
    try {
        started->thread = std::thread(entry, argument);
    } catch (...) {  // std::system_error: the system has no thread to give
        delete started;
        return nullptr;
    }
    return started;
}

void JoinThread(StartedThread* thread) noexcept {
    thread->thread.join();
    delete thread;
}

}  // namespace detail

}  // namespace px
