#pragma once

#include "base/section_handles.hpp"

namespace norvalib {

/// Decides which frames a handle wants. It goes by the handle's settings as they are at each frame,
/// takes no lock and allocates nothing.
class CFilter {
 public:
  explicit CFilter(const HandleData& handle) : handle_(handle) {}

  /// The emulated registers of a CAN controller. Echoes pass, and so does everything when the
  /// emulation is off.
  bool MatchAcceptanceCode(const CanMessage& frame) const;

  /// The filter that the handle's filter mode chooses.
  bool MatchIdFilter(const CanMessage& frame) const;

  bool WantsErrorFrames() const { return handle_.HandleOpenFlags & CanOpenErrorFrames; }

  /// For a recorded frame, which was distributed on channel `tag`.
  bool ReplayFilterAccepts(const CanMessage& frame, Net selector, std::uint32_t tag) const;

 private:
  bool MatchWindow(std::uint32_t id) const;
  bool MatchStandardMap(const CanMessage& frame) const;

  const HandleData& handle_;
};

/// The identifier's place in a window that starts at `offset`, or CanIdWindowSize when it is
/// outside. The test is unsigned, so a window with a negative offset is empty.
constexpr std::uint32_t WindowPosition(std::uint32_t id, std::int32_t offset) {
  const auto first = static_cast<std::uint32_t>(offset);
  const bool inside = id >= first && id < first + CanIdWindowSize;
  return inside ? id - first : std::uint32_t{CanIdWindowSize};
}

}  // namespace norvalib
