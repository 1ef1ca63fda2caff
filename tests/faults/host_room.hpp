#pragma once

#include <cstdint>

#include "support/product_test.hpp"

namespace norvalib::test {

/// Starts the test's host so that no file that it writes, once it is ready, can grow beyond
/// `bytes`: the write that would take one further fails in the middle, as on a full disk. False
/// when the system gives no way to do so.
[[nodiscard]] bool StartHostWithRoom(ProductTest& test, std::uint64_t bytes);

}  // namespace norvalib::test
