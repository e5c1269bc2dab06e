// The parallel loop over the backend's start and join (threads.h).
#include "system/threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

namespace px {

namespace {

ThreadStartHook g_startHook = nullptr;
void* g_startContext = nullptr;

struct Loop {
    const std::function<void(size_t, unsigned)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr failure;

    // Takes items until none is left or one has failed; never throws.
    void Run(unsigned worker) noexcept {
        while (!failed.load(std::memory_order_relaxed)) {
            const size_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= count) return;
            try {
                (*work)(item, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
};

// What a started thread runs: the loop, as worker `worker`.
struct Seat {
    Loop* loop;
    unsigned worker;
};

void RunSeat(void* seat) { static_cast<Seat*>(seat)->loop->Run(static_cast<Seat*>(seat)->worker); }

// The threads started for one loop, joined when it goes out of scope.
class Helpers {
public:
    Helpers() = default;
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() {
        for (detail::StartedThread* thread : threads_) detail::JoinThread(thread);
    }
    // Starts up to `wanted` threads running the loop as workers 1 to
    // `wanted`; stops at the first that cannot be had (memory for the lists
    // included).
    void Start(Loop& loop, unsigned wanted) noexcept {
        try {
            threads_.reserve(wanted);
            seats_.reserve(wanted);  // never moved once a thread has its seat
        } catch (...) {
            return;
        }
        for (unsigned i = 0; i < wanted; ++i) {
            if (g_startHook && !g_startHook(g_startContext)) return;
            seats_.push_back({&loop, i + 1});
            detail::StartedThread* thread = detail::StartThread(RunSeat, &seats_.back());
            if (!thread) return;
            threads_.push_back(thread);
        }
    }

private:
    std::vector<Seat> seats_;
    std::vector<detail::StartedThread*> threads_;
};

}  // namespace

void SetThreadStartHook(ThreadStartHook hook, void* context) {
    g_startHook = hook;
    g_startContext = context;
}

void RunInParallel(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& work) {
    if (count == 0) return;
    Loop loop;
    loop.work = &work;
    loop.count = count;
    {
        Helpers helpers;
        if (threads > 1 && count > 1) helpers.Start(loop, unsigned(std::min<size_t>(threads, count) - 1));
        loop.Run(0);
    }  // every helper joined here
    if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace px
