#pragma once

#include <optional>

#include "base/section.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/process.hpp"

// The two ends of the command block. Each request has a serial number, so that an answer that comes
// after its sender gave up is never taken for the answer to a later request.

namespace norvalib {

struct CommandWait {
  Millis limit = 10s;
  bool waits_out_busy = true;  ///< The time starts anew for as long as the device is busy.
  bool rings = true;
};

/// For probing, flashing and downloading.
inline constexpr CommandWait kLongCommandWait{.limit = 100s, .waits_out_busy = false};

/// Sends commands to one device. The constructor opens the named objects and the service's process,
/// which are held for the sender's life. The caller of each operation holds the open mutex.
class CommandSender {
 public:
  CommandSender(Section& section, DeviceId device);

  /// Blocks until the device has answered, and replaces `command` with the answer. CmdPending, with
  /// `command` as it was, after the limit, and at once when the device or the service is not there.
  Result Send(CommandBlock& command, CommandWait wait = {});

  /// Whether a request can reach the device at all.
  bool CanSend() const { return doorbell_ && mutex_ && service_.IsAlive(); }

  /// False once the service that this sender was made for has ended. Does not block.
  bool IsServiceAlive() const { return service_.IsAlive(); }

  /// Both block until the request is answered, and give its result word.
  Result WaitCommandResult(CommandWait wait) const;
  Result WaitCommandResultSpin(std::uint32_t step_limit) const;

 private:
  bool Post(const CommandBlock& command);
  Result PeekResult() const;
  Result Collect(CommandBlock& command);

  Section& section_;
  const DeviceId device_;
  const NamedEvent doorbell_;
  const NamedEvent done_;
  const NamedMutex mutex_;
  /// The objects held here outlive a service that has ended, and so cannot tell that it has.
  const ProcessWatch service_;
};

/// Receives the commands of one device, on its configuration thread.
class CommandInbox {
 public:
  struct Request {
    CommandBlock command;
    std::uint32_t serial;
  };

  CommandInbox(Section& section, DeviceId device);

  const NamedEvent& Doorbell() const { return doorbell_; }

  /// A copy of the request, once, if it is meant for this device. Its fields are not checked.
  std::optional<Request> Take();

  /// Does nothing when the sender has given up.
  void Answer(const Request& request, Result result);

 private:
  Section& section_;
  const DeviceId device_;
  const NamedEvent doorbell_;
  const NamedEvent done_;
  const NamedMutex mutex_;
};

}  // namespace norvalib
