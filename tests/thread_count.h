// The threads the test process has now, counted by the system.
#pragma once

#include <cstddef>

namespace pxtest {

size_t ProcessThreads();

}  // namespace pxtest
