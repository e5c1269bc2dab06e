// File names as the component sees them.
#pragma once

#include <string>

namespace px {

// The characters that end a folder or drive part of a path: "\" and ":" on
// Windows; "/" as well in the portable backend, whose folders it separates.
const char* PathDelimiters();

// The extension of a file name: from its last "." to the end, the dot
// included, provided that no delimiter of PathDelimiters() comes after that
// dot; otherwise, and when there is no dot, the empty text.
std::string FileExtension(const std::string& path);

}  // namespace px
