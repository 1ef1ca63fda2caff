#pragma once

#include <norvalib/norvalib.h>

#include <memory>
#include <span>
#include <string>

namespace bench {

/// A way for frames from a writing process, through a third one, to a reading process. Each of the
/// two works on its own copy of the object.
class Link {
 public:
  virtual ~Link() = default;

  virtual void OpenWriter() {}
  virtual void OpenReader() {}
  virtual void Close() {}

  virtual void Write(const CanMessage& frame) = 0;

  /// Blocks for at least one frame.
  virtual std::size_t Read(std::span<CanMessage> frames) = 0;
};

/// The virtual bus. The reader reads each frame from all its handles, and records into the file if
/// one is named.
std::unique_ptr<Link> MakeLibraryLink(std::size_t handles = 1, const std::string& recording = "");

/// The references: a relay between two socket pairs, and one between two bare rings with a futex.
std::unique_ptr<Link> MakeSocketLink();
std::unique_ptr<Link> MakeRingLink();

std::uint32_t OpenNet(std::uint32_t net);

}  // namespace bench
