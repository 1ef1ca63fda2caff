#include "devices/wlan/mailboxes.hpp"

#include <utility>

namespace norvalib::wlan {
namespace {

/// The size of the table when no row has that value.
template <class Field>
std::size_t RowWith(Field MailboxKind::*field, Field value) {
  return std::ranges::find(kMailboxKinds, value, field) - kMailboxKinds.begin();
}

}  // namespace

Payload Mailboxes::Exchange(InnerCommand command, Payload request) {
  const std::size_t row = RowWith(&MailboxKind::request, command);
  Mailbox& mailbox = mailboxes_.at(row);
  const Deadline deadline(limits_.*kMailboxKinds[row].limit);

  std::unique_lock lock(mutex_);
  mailbox = {State::Posted, std::move(request)};
  while (mailbox.Waiting() && !deadline.Passed()) {
    lock.unlock();
    answered_.Wait(deadline.Remaining());
    lock.lock();
  }
  return std::exchange(mailbox, {}).answer;
}

void Mailboxes::PostUnawaited(InnerCommand command, Payload request) {
  const std::lock_guard lock(mutex_);
  Mailbox& mailbox = mailboxes_.at(RowWith(&MailboxKind::request, command));
  if (!mailbox.Waiting()) mailbox = {State::Posted, std::move(request)};
}

void Mailboxes::WithdrawAll() {
  const std::lock_guard lock(mutex_);
  mailboxes_.fill({});
}

Payload Mailboxes::NextRequest() {
  const std::lock_guard lock(mutex_);
  const auto first = std::ranges::find_if(mailboxes_, &Mailbox::Waiting);
  if (first == mailboxes_.end()) return {};
  first->state = State::Sent;
  return first->request;
}

bool Mailboxes::Deliver(Bytes payload) {
  const std::size_t row = RowWith(&MailboxKind::answer, payload.front());
  if (row == kMailboxKinds.size()) return false;
  const std::lock_guard lock(mutex_);
  if (Mailbox& mailbox = mailboxes_[row]; mailbox.state == State::Sent) {
    mailbox = {.state = State::Answered, .answer = {payload.begin(), payload.end()}};
    answered_.Set();
  }
  return true;
}

}  // namespace norvalib::wlan
