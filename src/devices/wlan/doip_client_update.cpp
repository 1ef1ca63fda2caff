// The comparison of the device's firmware with the images, and the update, at every connect.

#include "devices/wlan/client_state.hpp"
#include "devices/wlan/uds_protocol.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

constexpr std::uint32_t kBootPauseMs = 3'000;
constexpr std::uint32_t kRestartPauseMs = 10'000;
constexpr std::size_t kKeptVersionLength = 15;
constexpr std::uint8_t kBoot = 1;

/// The whole response; no bytes on failure.
Payload Read(CHIS_Download& download, uds::DataId id) {
  uds::Response response{};
  std::uint32_t length = response.size();
  if (download.fn_ReadDataByIdentifier(id.high, id.low, response.data(), length) != HisOk)
    return {};
  return {response.begin(), response.begin() + std::min<std::size_t>(length, response.size())};
}

class DownloadInProgress {
 public:
  explicit DownloadInProgress(const ClientSetup& setup) : setup_(setup) {
    setup_.set_downloading(true);
  }
  ~DownloadInProgress() { setup_.set_downloading(false); }

 private:
  const ClientSetup& setup_;
};

}  // namespace

std::uint32_t CDoIPClient::FirmwareVersion() {
  return uds::VersionNumber(state_->device_version.substr(0, kKeptVersionLength));
}

bool CDoIPClient::GetAppAndVersionInfo(CHIS_Download* download, int& application, int& parameter,
                                       int& webserver, int& boot) {
  const auto differs = [this](FlashArea area, Bytes response, std::size_t offset) {
    return response.empty() ||
           uds::VersionTextAt(response, offset) != state_->images.VersionOf(area);
  };

  const Payload program = Read(*download, uds::kApplicationVersion);
  if (!program.empty()) state_->device_version = uds::VersionTextAt(program, uds::kFirstVersionAt);
  application = differs(Application, program, uds::kFirstVersionAt);

  const Payload data = Read(*download, uds::kDataVersions);
  parameter = differs(Parameter, data, uds::kFirstVersionAt);
  webserver = differs(Webserver, data, uds::kSecondVersionAt);

  boot = 0;
  if (application || parameter || webserver) {
    const Payload state = Read(*download, uds::kBootState);
    boot = state.size() > uds::kDataAt && state[uds::kDataAt] == kBoot;
  }
  return true;
}

bool CDoIPClient::CheckForApplicationDownload() {
  CHIS_Download download(&state_->images);
  int application = 0, parameter = 0, webserver = 0, boot = 0;
  if (!state_->images.AllLoaded() || download.fn_StartDiagnosticMode() != HisOk ||
      !GetAppAndVersionInfo(&download, application, parameter, webserver, boot)) {
    return false;
  }
  if (boot) {
    const auto [high, low] = uds::kBootRequest;
    if (download.fn_WriteDataByIdentifier(high, low, &kBoot, sizeof kBoot) != HisOk ||
        !AwaitRestart(kBootPauseMs)) {
      return false;
    }
  }
  if (!application && !parameter && !webserver) return true;

  const DownloadInProgress busy(state_->setup);
  if (download.StartDownload(application, parameter, webserver) != 0) return false;
  state_->device_version = state_->images.VersionOf(Application);
  return AwaitRestart(kRestartPauseMs);
}

bool CDoIPClient::AwaitRestart(std::uint32_t pause) {
  state_->setup.hardware.Pause(Millis(pause));
  for (int tries = 0; tries < state_->setup.limits.reconnects_after_restart; ++tries) {
    if (ReconnectToDevice(kReconnectMs)) return true;
  }
  return false;
}
