// The messages of variable size that the J2534 and RP1210 libraries hand over.

#include <cstdlib>
#include <cstring>

#include "devices/adapters/j2534_protocol.hpp"
#include "devices/adapters/rp1210_protocol.hpp"

using namespace norvalib;

namespace {

template <class Record>
Record Filled(const std::uint8_t* data, std::size_t size) {
  Record record{};
  if (size > 0) std::memcpy(&record, data, std::min(size, sizeof record));
  return record;
}

void Check(const std::optional<CanMessage>& frame) {
  if (frame && frame->length > kMaxDataLength) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(rp1210::Decode(Filled<rp1210::Buffer>(data, size), size));

  const auto message = Filled<j2534::Message>(data, size);
  Check(j2534::Decode(message));
  j2534::DecodeSerialNumber(message);
  j2534::DecodeInstructionResult(message);
  return 0;
}
