#pragma once

#include <mutex>

#include "devices/wlan/mailbox_protocol.hpp"
#include "platform/named_event.hpp"

namespace norvalib::wlan {

/// Where the caller of a command and the channel's thread meet: one mailbox for each of
/// kMailboxKinds. Thread-safe, but for one caller at a time.
class Mailboxes {
 public:
  explicit Mailboxes(const Limits& limits) : limits_(limits) {}

  /// Posts the request and blocks for its answer. Without one in time it withdraws the request and
  /// gives no bytes.
  Payload Exchange(InnerCommand command, Payload request);

  /// Posts a request whose answer nobody awaits, unless one is there.
  void PostUnawaited(InnerCommand command, Payload request);
  void WithdrawAll();

  /// The most urgent request, or no bytes. It stays posted until it is answered.
  Payload NextRequest();

  /// False when the payload is no answer to any command.
  bool Deliver(Bytes payload);

 private:
  /// Only a request that was sent takes an answer: a late one may belong to its withdrawn
  /// forerunner.
  enum class State { Idle, Posted, Sent, Answered };

  struct Mailbox {
    State state = State::Idle;
    Payload request, answer;

    bool Waiting() const { return state == State::Posted || state == State::Sent; }
  };

  const Limits limits_;
  const NamedEvent answered_ = NamedEvent::Unnamed(ResetMode::Auto);
  std::mutex mutex_;
  std::array<Mailbox, kMailboxKinds.size()> mailboxes_;
};

}  // namespace norvalib::wlan
