// Loading a library and finding its exports: what the host program does to
// reach the component.
#pragma once

#include <string>

namespace px {

class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();
    // Path in UTF-8. False, with Error() saying why, when it cannot be loaded.
    bool Open(const std::string& path);
    void* Symbol(const char* name) const;
    const std::string& Error() const { return error_; }
    void Close();

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Whether two paths in UTF-8 name one existing file, whatever their
// spelling (a short 8.3 form, another case, a link): the file's identity is
// compared, not the names. False when either is missing.
bool SameLibraryFile(const std::string& a, const std::string& b);
// Whether a regular file (not a folder) exists at the path, in UTF-8.
bool LibraryFileExists(const std::string& path);

// The folder of the running program, in UTF-8, with no trailing separator.
std::string ProgramDirectory();
// The component library's file name on this platform.
const char* ComponentLibraryName();
// The separator between a folder and a file name.
char PathSeparator();

}  // namespace px
