#include <filesystem>

#include "thread_count.h"

namespace pxtest {

size_t ProcessThreads() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
    return n;
}

}  // namespace pxtest
