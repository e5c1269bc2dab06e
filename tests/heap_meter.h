// A test-only meter of the process's heap: every malloc, operator new and C
// library allocation counts, in the bytes the allocator hands out, while a
// meter is alive. Under AddressSanitizer it listens through the sanitizer's
// allocation hooks; otherwise the test program supplies the malloc family
// itself over the C library's own functions. Where neither is possible (the
// Windows build) Available() is false and tests that need it skip.
#pragma once

#include <cstddef>

namespace pxtest {

class HeapMeter {
public:
    static bool Available();
    // Starts counting from the heap's present level.
    HeapMeter();
    ~HeapMeter();
    HeapMeter(const HeapMeter&) = delete;
    HeapMeter& operator=(const HeapMeter&) = delete;
    // The most bytes held at once above the level at the start.
    size_t Peak() const;
};

}  // namespace pxtest
