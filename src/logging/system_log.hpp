#pragma once

#include "base/text_file.hpp"

namespace norvalib {

/// Describes the machine, a line for each value that can be had. May block for seconds.
void WriteSystemInfo(TextWriter& file);

}  // namespace norvalib
