#include <cstdlib>

#include "devices/cards/pc104_firmware.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = norvalib::pc104::ParseFirmwareHeader({data, size});
  if (image && image->data() + image->size() > data + size) std::abort();
  return 0;
}
