// Windows paths: the folder and drive delimiters of the platform's file-name
// functions.
#include "system/paths.h"

namespace px {

const char* PathDelimiters() { return "\\:"; }

}  // namespace px
