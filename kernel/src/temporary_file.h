// A temporary file that is removed when it is closed, in the form of each system.
#pragma once

#include <cstdio>

namespace tavi_internal {

// A new temporary file, open for reading and writing in binary mode and removed when closed; null
// when none can be made, with errno saying why.
FILE* open_temporary_file();

}  // namespace tavi_internal
