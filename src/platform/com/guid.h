// New GUIDs, for names that must not collide.
#pragma once

#include <string>

#include "com/types.h"

namespace px {

// A newly created GUID (random, version 4). Fails with the system's message
// when the system cannot give one.
GUID CreateGuid();

// The registry text form of a newly created GUID: 38 characters, upper-case
// hexadecimal digits in groups of 8-4-4-4-12, in braces.
std::string CreateGuidText();

}  // namespace px
