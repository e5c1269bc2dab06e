// The save's parts, shared by the file backends: OverwriteFile (files.cpp)
// decides what a save does to its target, once for both backends, over the
// primitives each backend gives:
//
//   FindSaveTarget           what the name leads to (a folder, and an existing
//                            file that may not be written, fail here with the
//                            system's reason)
//   WriteIntoSpecial         a device or a pipe, written into as it is
//   OpenInPlace              the file itself opened for reading and writing,
//                            for OverwriteInPlace (files.cpp), which puts its
//                            old contents back when the write fails
//   ReplaceThroughTemporary  a new file beside the target, moved over it once
//                            complete; false only when the folder refuses the
//                            new file and the target exists (which may then be
//                            written in place)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/files.h"

namespace px {
namespace detail {

// Where the backend writes: its own names and handles.
struct SavePlace;
struct SavePlaceDelete {
    void operator()(SavePlace* place) const;
};

enum class SaveKind {
    kSpecial,   // a device, a pipe or a socket
    kNoFolderEntry,  // a file that no folder entry stands for (reached through /proc's descriptor links)
    kFile,      // an existing regular file, at the end of the name's links
    kAbsent,    // nothing there yet: a new file where the name's links end
};

struct SaveTarget {
    SaveKind kind = SaveKind::kAbsent;
    bool severalNames = false;  // a file of more than one name (hard links)
    std::unique_ptr<SavePlace, SavePlaceDelete> place;
};

SaveTarget FindSaveTarget(const std::string& path);
void WriteIntoSpecial(const std::string& path, SavePlace& place, const ByteSpan* pieces, size_t count);
// 0 and the open file, or the system's error (system/native_file.h).
uint32_t OpenInPlace(const SavePlace& place, intptr_t& file);
void OverwriteInPlace(const std::string& path, const SavePlace& place, const ByteSpan* pieces, size_t count);
bool ReplaceThroughTemporary(const std::string& path, const SavePlace& place, const ByteSpan* pieces, size_t count);

}  // namespace detail
}  // namespace px
