// The portable backend's paths: "/" separates folders; "\" and ":" are kept
// as delimiters so that names written for Windows split as they do there.
#include "system/paths.h"

namespace px {

const char* PathDelimiters() { return "\\:/"; }

}  // namespace px
