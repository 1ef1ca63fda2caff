#pragma once

#include <cstdlib>

#include "base/byte_order.hpp"
#include "platform/file.hpp"

namespace norvalib::test {

/// For readers that take a path: puts the input into a file of the current folder.
inline std::string AsFile(Bytes input) {
  const std::string path = "fuzzer-input";
  if (!File::Open(path, File::Mode::Replace).Write(std::as_bytes(input))) std::abort();
  return path;
}

}  // namespace norvalib::test
