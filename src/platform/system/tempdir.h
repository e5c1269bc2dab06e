// The folder for temporary files, as an 8-bit path in the thread's ANSI code
// page ending in the folder separator, ready to have a file name appended.
#pragma once

#include <string>

namespace px {

// The temporary-files folder with its closing separator. Empty when the
// system reports none: a file name appended then names a file in the
// current folder.
std::string TempFolder();

}  // namespace px
