// File names as the component sees them.
#pragma once

#include <string>

namespace px {

// A file name given in UTF-16 in the thread's ANSI code page, as the file
// service takes it. Fails with "Имя файла <name> содержит символы, которых
// нет в кодовой странице <N>" (the name with '?' for what the code page
// lacks) when the code page cannot hold it, and with "Имя файла <name>
// содержит символ с кодом 0 (на его месте ?): такого имени у файла быть не
// может" when it holds a NUL: such a name would lead to another file, or to
// none.
std::string AnsiFileName(const std::u16string& name);

// The characters that end a folder or drive part of a path: "\" and ":" on
// Windows; "/" as well in the portable backend, whose folders it separates.
const char* PathDelimiters();

// The extension of a file name: from its last "." to the end, the dot
// included, provided that no delimiter of PathDelimiters() comes after that
// dot; otherwise, and when there is no dot, the empty text.
std::string FileExtension(const std::string& path);

}  // namespace px
