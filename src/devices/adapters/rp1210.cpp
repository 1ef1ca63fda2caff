#include "base/text.hpp"
#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/instance_search.hpp"
#include "devices/adapters/rp1210_protocol.hpp"

namespace norvalib {
namespace {

using rp1210::Client;
using rp1210::Command;
using rp1210::kNoClient;

enum Product : DeviceId {
  kEdl = 42,
  kDpa5 = 43,
  kActia = 50,
  kAtal = 51,
  kEdlV3 = 52,
  kEdlV3FourthChannel = 53,
  kUnassigned = 54,
};

struct Model {
  DeviceId device;
  const char* library;
  NetFlags served;
};
constexpr Model kModels[] = {
    {kEdl, "NXEDL32.dll", kThreeNets},    {kDpa5, "DGDPA5SA.dll", kTwoNets},
    {kActia, "ActiaM32.dll", kTwoNets},   {kAtal, "Atal32.dll", kTwoNets},
    {kEdlV3, "NEDL3R32.dll", kThreeNets}, {kEdlV3FourthChannel, "NEDL3R32.dll", kOneNet},
    {kUnassigned, nullptr, kTwoNets},
};

const Model& ModelOf(DeviceId device) {
  return *std::ranges::find(kModels, device, &Model::device);
}

/// What a client is connected to.
struct Target {
  std::int16_t device_id;
  std::string protocol;
};

/// Empty for a bit rate that the channel does not have.
std::optional<Target> TargetOf(DeviceId device, Channel channel, std::uint8_t index) {
  if (index == CanBaud800k || index > CanBaud125k) return std::nullopt;
  if (!ModelOf(device).served[channel]) return Target{1, ""};
  const std::uint32_t rate = kBitRates[index];
  const std::uint32_t kilobits = rate / 1000;
  switch (device) {
    case kDpa5:
      if (channel == 0) return Target{10, Format("CAN:Baud=%u", kilobits)};
      return index == CanBaud250k ? std::optional(Target{20, "CAN"}) : std::nullopt;
    case kActia:
    case kAtal: return Target{1, Format("CAN:Baud=%u,Channel=%u", rate, channel + 1)};
    case kEdlV3FourthChannel: return Target{1, Format("CAN:Channel=4,Baud=%u", kilobits)};
    default: return Target{1, Format("CAN:Channel=%u,Baud=%u", channel + 1, kilobits)};
  }
}

/// The EDL tells its serial number to any client. One that is made for it takes this place.
constexpr Channel kSerialNumberChannel = 2;
constexpr std::int16_t kSerialNumberDeviceId = 217;

constexpr Millis kDisconnectPause = 100ms;
constexpr std::uint32_t kStatusPeriodMs = 100;

/// Keeps a read that should block, and does not, from spinning.
constexpr Millis kEmptyReadPause = 1ms;

/// "12345-678-9" is 12345678.
std::uint32_t NumberOfFirstTwoParts(std::string text) {
  if (const auto dash = text.find('-'); dash != std::string::npos) text.erase(dash, 1);
  return LeadingDecimal(text);
}

/// Each channel is one client of the vendor's library. Reads and sends block, and only the client's
/// disconnection ends them.
class CRP1210 final : public LibraryAdapter<rp1210::Api> {
 public:
  CRP1210(DeviceContext& context, DeviceId index)
      : LibraryAdapter(context, index, DeviceType::Rp1210, ModelOf(index).served) {}

  Result CheckHardware() override;
  Result StartThreads() override;
  Result StopChannel(Channel channel) override;
  Result StopThreads() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;
  std::uint32_t GetDeviceTime() override { return static_cast<std::uint32_t>(ProcessTime()); }

 private:
  struct Link {
    std::atomic<Client> client{kNoClient};
    std::atomic<std::uint32_t> status_tick{0};
    CSyncTimestamp timebase{0.00002, 85'899.34592, true};
    std::mutex send_mutex;  ///< Held for a send, which the net's last close waits for.
  };

  Result PrepareDriver() override { return DeviceIndex == kUnassigned ? ErrAccessFailed : CanOk; }
  bool ReadyToTransmit(Channel channel) override;
  void Transmit(Channel channel, const CanMessage& frame) override;
  void Receive(Channel channel) override;
  void PollBusOff(Channel channel);

  bool Connect(Channel channel, const Target& target);
  bool Configure(Client client) const;
  void Disconnect(Channel channel);

  Result FindUsbDevice(const char* id) const;
  Result FindActia();
  Result FindAtal() const;
  Result ReadEdlSerial(std::uint32_t& serial);
  Result ReadAtalSerial(std::uint32_t& serial) const;

  std::array<Link, kChannelCount> links_;
  std::uint32_t actia_serial_ = 0;
};

Result CRP1210::CheckHardware() {
  switch (DeviceIndex) {
    case kEdl: return FindUsbDevice("VID_0F3F&PID_F013");
    case kDpa5: return FindInstance(Machine(), {"NcBulk"}, "Vid_0525&Pid_a495").result;
    case kActia: return FindActia();
    case kAtal: return FindAtal();
    case kEdlV3:
    case kEdlV3FourthChannel: return FindUsbDevice("VID_0F3F&PID_F052");
    default: return ErrNetNotAvailable;
  }
}

Result CRP1210::StartThreads() {
  const char* name = ModelOf(DeviceIndex).library;
  const Result loaded = name ? library_.Load(name) : ErrNetNotAvailable;
  return loaded == CanOk ? GoOnline(kThreeNets) : loaded;
}

// What the net wrote is void by now; a send of it that is inside the library may end first.
Result CRP1210::StopChannel(Channel channel) {
  AwaitWrite(links_[channel].send_mutex);
  return CanOk;
}

Result CRP1210::StopThreads() {
  for (Channel channel = 0; channel < kChannelCount; ++channel) Disconnect(channel);
  Adapter::StopThreads();
  ReleaseLibrary();
  return CanOk;
}

Result CRP1210::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto target = TargetOf(DeviceIndex, channel, BaudIndexOf(baud));
  if (!target) return ErrInvalidParameter;
  if (links_[channel].client != kNoClient) {
    AskWorkersToStop(channel);
    Machine().Pause(kDisconnectPause);
    Disconnect(channel);
  }
  if (StopWorkers(channel) && Connect(channel, *target) && Configure(links_[channel].client)) {
    links_[channel].timebase.Reset();
    links_[channel].status_tick = SystemMilliseconds();
    if (StartWorkers(channel) == CanOk) return CanOk;
  }
  Disconnect(channel);
  return ErrAccessFailed;
}

Result CRP1210::GetHWSerialNumber(SerialNumber& serial) {
  std::uint32_t number = 0;
  Result result = CanOk;
  if (DeviceIndex == kEdl) result = ReadEdlSerial(number);
  if (DeviceIndex == kAtal) result = ReadAtalSerial(number);
  if (DeviceIndex == kActia) {
    result = FindActia();
    number = actia_serial_;
  }
  serial = SplitSerial(number);
  return result;
}

bool CRP1210::Connect(Channel channel, const Target& target) {
  if (!library_) return false;
  const Client client =
      library_->Connect(nullptr, target.device_id, target.protocol.c_str(), 0, 0, false);
  if (rp1210::IsClient(client)) links_[channel].client = client;
  return rp1210::IsClient(client);
}

bool CRP1210::Configure(Client client) const {
  std::uint8_t on[] = {1};
  std::uint8_t setup[] = {2, 0x32};
  return library_->SendCommand(Command::EchoTransmitted, client, on, sizeof on) == 0 &&
         library_->SendCommand(Command::AdapterSetup, client, setup, sizeof setup) == 0 &&
         library_->SendCommand(Command::PassAll, client, nullptr, 0) == 0;
}

/// Does not wait for the threads.
void CRP1210::Disconnect(Channel channel) {
  AskWorkersToStop(channel);
  const Client client = links_[channel].client.exchange(kNoClient);
  if (client != kNoClient) library_->Disconnect(client);
}

Result CRP1210::FindUsbDevice(const char* id) const {
  return Machine().IsUsbDevicePresent(id) ? CanOk : ErrDeviceNotReady;
}

/// An adapter that is in use may be missing from its driver's list.
Result CRP1210::FindActia() {
  if (links_[0].client != kNoClient || links_[1].client != kNoClient) return CanOk;
  const InstanceMatch match =
      FindInstance(Machine(), {"VComUSB2_x64", "VComUSB2_x86"}, "VID_103A&PID_F019\\");
  actia_serial_ = LeadingDecimal(match.rest);
  return match.result;
}

Result CRP1210::FindAtal() const {
  if (FindInstance(Machine(), {"HidUsb"}, "VID_A600&PID_E200").result == CanOk) return CanOk;
  return FindInstance(Machine(), {"HidUsb"}, "VID_A600&PID_E201").result;
}

Result CRP1210::ReadEdlSerial(std::uint32_t& serial) {
  const auto& client = links_[kSerialNumberChannel].client;
  if (!library_->ReadSerialNumber ||
      (client == kNoClient && !Connect(kSerialNumberChannel, {kSerialNumberDeviceId, "CAN"}))) {
    return ErrGeneral;
  }
  std::array<char, 64> text{};
  if (library_->ReadSerialNumber(client, text.data()) != 0 || text[0] == '\0') return ErrGeneral;
  serial = LeadingDecimal(TextIn(text));
  return CanOk;
}

Result CRP1210::ReadAtalSerial(std::uint32_t& serial) const {
  InstanceMatch match = FindInstance(Machine(), {"HidUsb"}, "VID_A600&PID_E200\\");
  if (match.result != CanOk) match = FindInstance(Machine(), {"usbccgp"}, "VID_A600&PID_E201\\");
  serial = NumberOfFirstTwoParts(match.rest);
  return match.result;
}

bool CRP1210::ReadyToTransmit(Channel channel) {
  PollBusOff(channel);
  return true;
}

// Offered until it is taken, the transmitter is stopped or the net that it belongs to is closed: a
// bridged frame is its source's, and outlives the handles of its target.
void CRP1210::Transmit(Channel channel, const CanMessage& frame) {
  if (IsRemote(frame) || frame.length > kMaxDataLength) return;
  rp1210::Buffer message{};
  const auto size = static_cast<std::int16_t>(rp1210::Encode(frame, message));
  Link& link = links_[channel];
  const auto send = [&] {
    return library_->Send(link.client, message.data(), size, false, true) == 0;
  };
  while (!Offer(channel, link.send_mutex, send).value_or(true) &&
         Transmitter(channel).Pause(kRetryPause)) {
    PollBusOff(channel);
  }
}

void CRP1210::Receive(Channel channel) {
  Link& link = links_[channel];
  rp1210::Buffer message{};
  const rp1210::Status size = library_->Read(link.client, message.data(), message.size(), true);
  if (size == rp1210::kReceiveQueueFull) {
    ReportNetError(channel, NetError::Overrun);
  } else if (size <= 0) {
    Receiver(channel).Pause(kEmptyReadPause);
  } else if (auto frame = rp1210::Decode(message, static_cast<std::size_t>(size))) {
    link.timebase.SyncMessageTimestamp(*frame);
    DistributeReceivedMessages(*frame, channel);
  }
  PollBusOff(channel);
}

/// On whichever of the two threads comes by: off the bus, the receiver stays blocked in its read.
void CRP1210::PollBusOff(Channel channel) {
  Link& link = links_[channel];
  const Client client = link.client;
  std::uint32_t last = link.status_tick;
  const std::uint32_t now = SystemMilliseconds();
  if (client == kNoClient || now - last < kStatusPeriodMs) return;
  if (!link.status_tick.compare_exchange_strong(last, now)) return;
  rp1210::Buffer status{};
  if (library_->GetHardwareStatus(client, status.data(), status.size(), false) == 0 &&
      rp1210::SaysBusOff(status)) {
    ReportNetError(channel, NetError::BusOff);
  }
}

}  // namespace

std::unique_ptr<cHWC> MakeRp1210(DeviceContext& context, DeviceId index) {
  return std::make_unique<CRP1210>(context, index);
}

}  // namespace norvalib
