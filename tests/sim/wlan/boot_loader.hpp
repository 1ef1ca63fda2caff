#pragma once

#include <map>
#include <string>

#include "sim/wlan/loopback.hpp"

namespace norvalib::test {

using Memory = std::map<std::uint32_t, std::uint8_t>;

/// The UDS side of an AERILYN. It refuses what comes out of its order.
struct SimulatedBootLoader {
  /// The responses, of which all but the last say "pending".
  std::vector<ByteList> Handle(const ByteList& request);

  Memory flash;
  std::uint32_t max_block_length = 258;
  ByteList seed = Hex("00000000"), key = Hex("00000000");
  bool needs_boot_request = false;

  /// The device has restarted, and its routing is gone. For the owner to clear.
  bool restarted = false;
  std::vector<ByteList> requests;

 private:
  ByteList Respond(const ByteList& request);
  ByteList Routine(const ByteList& request);
  ByteList Transfer(const ByteList& request);
  ByteList VersionAt(std::uint32_t address) const;

  bool programming_ = false, unlocked_ = false;
  std::uint32_t next_address_ = 0, remaining_ = 0;
  std::uint8_t next_counter_ = 0;
};

}  // namespace norvalib::test
