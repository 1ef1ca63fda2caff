#pragma once

#include <functional>
#include <random>

#include "base/can.hpp"
#include "base/worker_thread.hpp"
#include "sim/wlan/firmware.hpp"

namespace norvalib::test {

/// A frame as the device reports it at `time` by its timer in µs, with the bits of `info` added.
ByteList DeviceRecord(const CanMessage& frame, std::uint8_t info = 0, std::uint32_t time = 0);

/// Drops, doubles and holds back datagrams, each with the same chance.
class BadAir {
 public:
  BadAir(unsigned percent, unsigned seed) : percent_(percent), random_(seed) {}

  /// What arrives when this datagram is sent.
  std::vector<ByteList> Carry(const ByteList& datagram);

 private:
  unsigned percent_;
  std::mt19937 random_;
  std::optional<ByteList> held_;
};

/// What a test can set in a simulated AERILYN, and learn from it.
struct AerilynState {
  SimulatedBootLoader loader;
  std::uint8_t power_mode = 0x01, routing_code = 0x10;
  bool silent = false;

  /// Cleared by a test, the device refuses all messages until the routing is activated again.
  bool routed = false;

  /// For the frames of the reliable channel.
  BadAir inbound{0, 0}, outbound{0, 0};

  /// The answer to a command, by its code, in place of the usual one. An empty one is withheld.
  std::map<std::uint8_t, ByteList> answers;
  ByteList eeprom = ByteList(1024);

  /// Called for each UDS request.
  std::function<void(const ByteList&)> on_request;

  std::vector<ByteList> datagrams;  ///< All that came to its own address.
  std::vector<ByteList> commands;   ///< The payloads other than CAN frames.
  std::vector<CanMessage> bus;      ///< The frames that it has sent.
  std::uint32_t bit_rate = 0;       ///< 0 while it is stopped.

  /// How full it says its transmit buffer is, in each report. It sends all that it is given.
  std::uint8_t fill_level = 0;
  int discoveries = 0;
};

/// An AERILYN with current firmware, as node 2 of a network of its own. Thread-safe.
class SimulatedAerilyn {
 public:
  static constexpr std::uint16_t kPort = 13400;

  SimulatedAerilyn();

  const LoopbackNetwork network;
  Ipv4Address Address() const { return network.Node(2); }

  /// The state is locked for as long as the result lives, as in `device->silent = true`.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    AerilynState* state;
    AerilynState* operator->() const { return state; }
  };
  Locked operator->() { return {std::unique_lock(mutex_), &state_}; }

  /// Node 3 announces itself with these, ahead of the device, and is never heard of again.
  void AddDecoys(std::vector<ByteList> datagrams);
  static ByteList Announcement(std::string_view vin);

  /// Another node sends the frames.
  void Inject(Frames frames);

  /// Queues a data frame of the reliable channel.
  void SendPayload(ByteList payload);

  /// Sends the frames in a data frame that the air loses, and a keep-alive that tells of it. Then
  /// the link fails, as with `silent`; the frame is still kept for a retransmit request.
  void LoseAndFallSilent(Frames frames);

  /// At once, and past the reliable channel.
  void SendDatagram(const ByteList& datagram);

 private:
  void Serve();
  void ServeDiscovery();
  bool AnswerDiscovery(const ByteList& datagram, SocketAddress sender);
  void HandleDatagram(const ByteList& datagram, SocketAddress sender);
  void HandleRequest(const ByteList& request);
  void HandleFrame(const ByteList& frame);
  void Execute(const ByteList& payload);
  void Transmit(const ByteList& payload);
  ByteList AnswerTo(const ByteList& command);
  /// The device's timer, which counts µs and wraps one second after the start.
  std::uint32_t DeviceTime() const;
  void QueueRecords(Frames frames, std::uint8_t info);
  void SendWhatIsDue();
  void SendFrame(std::uint32_t kind, std::uint32_t number);

  const UdpPort port_{Address(), kPort};
  const UdpPort broadcast_port_{network.Broadcast(), kPort};
  const UdpPort decoy_port_{network.Node(3), 0};

  std::mutex mutex_;
  AerilynState state_;
  std::vector<ByteList> decoys_;
  SocketAddress host_;

  struct Channel {
    bool active = false;
    std::uint32_t received = 0, sent = 0;
    std::vector<ByteList> payloads;  ///< By their number less 1, sent or not.
  } channel_;
  Deadline keep_alive_at_{0ms};
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  WorkerThread thread_, discovery_thread_;
};

}  // namespace norvalib::test
