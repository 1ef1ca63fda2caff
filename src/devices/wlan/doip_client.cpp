// Finding the device, connecting to it, and plain diagnostic messages.

#include "devices/wlan/client_state.hpp"
#include "devices/wlan/discovery.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

constexpr Millis kPauseBeforeReconnect = 100ms;

std::string PathOrEmpty(const char* path) { return path ? path : ""; }

std::function<void(bool)> WriterOf(int* flag) {
  return [flag](bool on) {
    if (flag) std::atomic_ref<int>(*flag).store(on);
  };
}

}  // namespace

CDoIPClient::CDoIPClient(const char* application_image, const char* parameter_image,
                         const char* webserver_image, int* download_flag)
    : CDoIPClient(
          ClientSetup{.images = {PathOrEmpty(application_image), PathOrEmpty(parameter_image),
                                 PathOrEmpty(webserver_image)},
                      .set_downloading = WriterOf(download_flag),
                      .hardware = RealHardware()}) {}

CDoIPClient::CDoIPClient(const ClientSetup& setup) : state_(new ClientState(*this, setup)) {}

CDoIPClient::~CDoIPClient() {
  Disconnect();
  delete state_;
}

bool CDoIPClient::Discover(DO_IP_ENTITY* entities, std::uint32_t& count) {
  if (count >= DoipMaxEntities) return false;
  const auto found = DiscoverDevices(RealHardware().LocalAddresses(), DoipMaxEntities - count, {});
  for (const DO_IP_ENTITY& entity : found) entities[count++] = entity;
  return false;
}

bool CDoIPClient::CheckDiagnosticPower(std::uint32_t device_ip, std::uint32_t local_ip) {
  return IsPowerReady(device_ip, local_ip, state_->setup.limits);
}

bool CDoIPClient::Connect(std::uint32_t device_ip, std::uint32_t local_ip,
                          std::uint16_t tester_address, std::uint16_t device_address) {
  if (IsConnected()) return true;
  Disconnect();
  state_->device_ip = device_ip;
  state_->local_ip = local_ip;
  if (state_->link.Open(device_ip, local_ip, {tester_address, device_address}) &&
      CheckDiagnosticPower(device_ip, local_ip) && RoutingActivation(0)) {
    return true;
  }
  Disconnect();
  return false;
}

void CDoIPClient::Disconnect() {
  state_->connected = false;
  state_->thread.Stop(kForever);
  state_->link.Close();
  state_->queues.DropBusTraffic();
  state_->mailboxes.WithdrawAll();
  const std::lock_guard lock(state_->communication_lock);
  state_->channel.Restart();
}

bool CDoIPClient::IsConnected() { return state_->connected; }

bool CDoIPClient::RoutingActivation(int reconnect_only) {
  if (!state_->link.ActivateRouting(state_->setup.limits.routing)) return false;
  if (reconnect_only == 1) return true;
  if (!CheckForApplicationDownload()) return false;

  // Here and not in the thread, which InitiateTransmit may overtake.
  const std::lock_guard lock(state_->communication_lock);
  state_->channel.Restart();
  state_->ForgetDeviceReports();
  state_->link_lost_at = Deadline(state_->setup.limits.silence);
  state_->status = 0;
  state_->connected = true;
  if (!state_->thread.Start([this] { th_DoipCommunication(this); })) state_->connected = false;
  return IsConnected();
}

bool CDoIPClient::ReconnectToDevice(std::uint32_t timeout) {
  const Deadline deadline{Millis(timeout)};
  do {
    SleepFor(kPauseBeforeReconnect);
    if (CheckDiagnosticPower(state_->device_ip, state_->local_ip) && RoutingActivation(1)) {
      return true;
    }
  } while (!deadline.Passed());
  return false;
}

bool CDoIPClient::SendDiagnosticRequest(const std::uint8_t* data, std::uint32_t length, int inner) {
  return state_->link.SendDiagnostic({data, length}, inner == 1);
}

std::uint32_t CDoIPClient::RecvDiagnosticResponse(std::uint8_t* buffer, std::uint32_t& length,
                                                  std::uint32_t timeout) {
  ReceiveBuffer received;
  const Bytes datagram = state_->link.Receive(received, Millis(timeout));
  const auto data = DecodeDiagnostic(datagram);
  if (!data) return IsNegativeAck(datagram) ? DoipNegativeAck : DoipNothing;
  length = std::min<std::size_t>(length, data->size());
  std::copy_n(data->begin(), length, buffer);
  return DoipMessage;
}
