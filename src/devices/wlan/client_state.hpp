#pragma once

#include "base/worker_thread.hpp"
#include "devices/wlan/can_queues.hpp"
#include "devices/wlan/client_setup.hpp"
#include "devices/wlan/doip_link.hpp"
#include "devices/wlan/mailboxes.hpp"
#include "devices/wlan/reliable_channel.hpp"

namespace norvalib::wlan {

/// For one ReconnectToDevice.
inline constexpr std::uint32_t kReconnectMs = 250;

/// The members of CDoIPClient, which its public header does not show.
struct ClientState {
  ClientState(CDoIPClient& client, ClientSetup given)
      : setup(std::move(given)),
        images(client, setup.images, setup.limits),
        mailboxes(setup.limits),
        channel(setup.limits.announced_frame) {}

  void ForgetDeviceReports() {
    device_status = 0;
    queues.ResetFlowControl();
  }

  const ClientSetup setup;
  CDownloadInterface images;
  DoipLink link;
  CanQueues queues;
  Mailboxes mailboxes;

  // Written only while the thread does not run.
  Ipv4Address device_ip = 0, local_ip = 0;
  std::string device_version;

  std::atomic<bool> connected{false};
  std::atomic<std::uint32_t> status{0};  ///< As GetStatus gives it.
  std::atomic<std::uint16_t> device_status{0};

  /// The request that started the device, to be repeated after a reconnect. Empty while it is
  /// stopped. Its lock is taken before that of the mailboxes.
  std::mutex start_lock;
  Payload started_by;

  /// Guards what follows. It is taken before the locks above, and is not held while the thread
  /// waits for traffic. A reconnect holds it for seconds, so no command takes it.
  std::mutex communication_lock;
  ReliableChannel channel;
  Deadline link_lost_at{0ms};
  Deadline idle_at{0ms};

  WorkerThread thread;
};

}  // namespace norvalib::wlan
