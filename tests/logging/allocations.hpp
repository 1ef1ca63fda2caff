#pragma once

#include <cstddef>

namespace norvalib::test {

/// How often the calling thread has used operator new.
std::size_t Allocations();

}  // namespace norvalib::test
