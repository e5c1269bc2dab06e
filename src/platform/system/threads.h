// Short parallel work inside one call: a loop whose items run on the
// caller's thread and on threads started for the loop alone, every one of
// them joined before the loop returns, also when an item fails. The
// component keeps no thread between calls.
//
// Windows: threads of the C run-time library (_beginthreadex), which every
// supported system has; POSIX: the C++ library's threads. When the system
// will not start a thread, the loop goes on with the threads it has, down
// to the caller's alone.
#pragma once

#include <cstddef>
#include <functional>

namespace px {

// The processors this process may run on (at least 1).
unsigned ProcessorCount();

// Runs work(i, worker) once for every i in [0, count), each item on one of
// at most `threads` threads (the caller's among them, so 1 starts none),
// items taken in ascending order as threads come free. `worker`, below
// `threads`, names the thread (0 the caller's): items of one worker run one
// after another, so that they may share what it holds. Returns when every
// thread has finished. When an item throws, the items not yet begun are not
// run and the first exception is thrown again here, after the joins.
void RunInParallel(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& work);

// Asked before each thread is started: a test's way to refuse threads or to
// count them. Nothing in the product installs one. One at a time, for the
// whole process; nullptr removes it.
using ThreadStartHook = bool (*)(void* context);
void SetThreadStartHook(ThreadStartHook hook, void* context);

namespace detail {

// The backend: starts a thread running entry(argument), or gives null when
// the system refuses; Join waits for it to end and releases it.
struct StartedThread;
StartedThread* StartThread(void (*entry)(void*), void* argument) noexcept;
void JoinThread(StartedThread* thread) noexcept;

}  // namespace detail

}  // namespace px
