#include "heap_meter.h"

namespace pxtest {

bool HeapMeter::Available() { return false; }
HeapMeter::HeapMeter() = default;
HeapMeter::~HeapMeter() = default;
size_t HeapMeter::Peak() const { return 0; }

}  // namespace pxtest
