// The extensions of the table of formats (formats.h) for the texts that name
// them, apart from the table: what includes this needs nothing else of it.
#pragma once

#include <string>

namespace px {

// The extensions GetImage's loader takes by name, with their dots, in the
// table's order and a space apart: ".bmp .jpg ...", as its help gives them.
std::string ExtensionsLoadedByName();

}  // namespace px
