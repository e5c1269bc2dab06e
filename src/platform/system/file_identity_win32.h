// Whether two wide paths name one file, by the file's identity (volume and
// file index), whatever their spelling: a short 8.3 form, another case, a
// link. A question, not a file operation of a save: past the fault seam.
#pragma once

#include <string>

namespace px {
namespace detail {

bool SameFileWide(const std::wstring& a, const std::wstring& b);

}  // namespace detail
}  // namespace px
