// From a closed device to a running one, by way of a firmware update where that is needed.

#include "base/wait.hpp"
#include "devices/usb/dravus.hpp"
#include "firmware/release_values.hpp"

namespace norvalib::usb {
namespace {

constexpr int kStartAttempts = 4;
constexpr int kJumpAttempts = 3;
constexpr int kStartPackets = 4;

constexpr Millis kStartPacketLimit = 1500ms;
constexpr Millis kStartPacketPause = 10ms;
constexpr Millis kJumpTime = 150ms;
constexpr Millis kBootLoaderStartTime = 3s;
constexpr Millis kSettleTime = 100ms;
constexpr Millis kReplugStep = 100ms;

/// The values of the setting FlagFlashDRAVUS.
constexpr std::uint32_t kReplaceConfiguration = 1;
constexpr std::uint32_t kForceUpdate = 2;

/// What JumpToApplication gives for a device that has none.
constexpr Result kNoApplication = ErrNotApplicable;

AreaFiles Below(const std::string& folder, AreaFiles files) {
  for (std::string* file : {&files.image, &files.old_configuration, &files.new_configuration}) {
    if (!file->empty()) file->insert(0, folder);
  }
  return files;
}

}  // namespace

/// With `restore_bit_rates`, the nets become ready only once they have their bit rates again.
Result cDRAVUS::Start(bool restore_bit_rates) {
  const std::lock_guard lock(life_mutex_);
  serial_bytes_ = 0;
  // A device that was closed owes its next user nothing.
  if (!restore_bit_rates) ClearWords(frames_lost_);
  for (Channel channel = 0; channel < kUsbChannels; ++channel) {
    InfoOf(channel).Levels.sampling = 0;
    InfoOf(channel).Levels.samples = 0;
  }
  if (const Result result = BootApplication(); result != CanOk) {
    StopCommandThreads();
    // No watchdog may be running to close it, and another object may have to open it.
    CloseUsb();
    return result;
  }
  SendStartCommands();

  const TransmitHold hold(*this);
  if (const Result result = StartFrameThreads(); result != CanOk) return result;
  StartWatchdog();
  Machine().Pause(kSettleTime);
  // A net whose rate is not taken is left without one; the others come back all the same.
  for (Channel channel = 0; restore_bit_rates && channel < kChannelCount; ++channel) {
    RestoreBaudrate(channel);
  }
  SetNets(&NetData::NetOnline, {1, 1, 1});
  SetNets(&NetData::NetReady, {1, 1, 1});
  return CanOk;
}

/// Leaves the device running the right firmware, and the command threads serving it.
Result cDRAVUS::BootApplication() {
  bool flashed = false;
  for (int attempt = 1;; ++attempt) {
    if (const Result result = OpenWithCommandThreads(); result != CanOk) return result;
    const Result jump = JumpToApplication();
    const bool silent = jump != CanOk && jump != kNoApplication;
    if (silent) {
      StopCommandThreads();
      if (flashed && !Machine().RestartUsbDevices("USB\\VID_10E8&PID_1408")) {
        Machine().RestartUsbDevices("USB\\ROOT");
      }
      if (attempt < kStartAttempts) continue;
      if (flashed) return ErrAccessFailed;
    }

    const Firmware wanted = SelectFirmwareFiles();
    const bool matches = wanted.identifier == 0 || wanted.identifier == firmware_identifier_;
    if (matches && FlagFlashDravus() != kForceUpdate) {
      LeaveBootMode();
      return jump;
    }
    if (special_firmware_) return CanOk;
    if (flashed && attempt >= kStartAttempts) return ErrFirmwareUpdate;
    // A device that was pulled out looks like one without an application.
    if (Interrupted() || device_gone_) return ErrAccessFailed;
    if (const Result result = UpdateFirmware(wanted.files); result != CanOk) return result;
    flashed = true;
  }
}

Result cDRAVUS::OpenWithCommandThreads() {
  Log().LogStatus(LogDevice::Dravus, "Open DRAVUS-Driver");
  if (const Result result = OpenUsbDriver(); result != CanOk) {
    Log().LogTrigger(TriggerGroup::Software, LogDevice::Dravus, "Open DRAVUS-Driver failed 0x%X",
                     static_cast<std::uint32_t>(result));
    return result;
  }
  ResetHardware();
  queue_.Clear();
  replies_.Clear();
  device_gone_ = false;

  Log().LogStatus(LogDevice::Dravus, "StartThreads Output16- and Input16-Pipe");
  if (StartPipeThread(output16_thread_, output16_, &cDRAVUS::RunOutput16, command_event_) &&
      StartPipeThread(input16_thread_, input16_, &cDRAVUS::RunInput16)) {
    return CanOk;
  }
  Log().LogTrigger(TriggerGroup::Software, LogDevice::Dravus,
                   "StartThreads Output16- and Input16-Pipe failed");
  return ErrGeneral;
}

Result cDRAVUS::JumpToApplication() {
  Log().LogStatus(LogDevice::Dravus, "Jump to application page");
  const auto note_firmware = [this](std::uint32_t word) {
    Info().DeviceFirmwareInfo = word;
    firmware_identifier_ = static_cast<std::uint8_t>(word);
  };
  note_firmware(0);
  special_firmware_ = false;

  std::uint8_t area = kApplicationArea;
  if (!flasher_.IsAreaProgrammed(area)) {
    if (SelectFirmwareFiles().identifier != 0) return kNoApplication;
    area = kConfigArea;
    if (!flasher_.IsAreaProgrammed(area)) return ErrGeneral;
  }
  for (int attempt = 0; attempt < kJumpAttempts; ++attempt) {
    for (int packet = 0; packet < kStartPackets; ++packet) {
      output64_.pipe.Write(EncodeStartPacket(area), kStartPacketLimit);
      Machine().Pause(kStartPacketPause);
    }
    Machine().Pause(kJumpTime);
    if (InstructionBlock version = {DravusCmdJumpToApplication};
        ExecuteInstruction(version) == CanOk) {
      note_firmware(FirmwareWordOf(version));
      special_firmware_ = CheckSpecialFirmware(version);
      return CanOk;
    }
  }
  return ErrGeneral;
}

/// A forced update happens once for the whole machine; the section remembers that it has.
std::uint32_t cDRAVUS::FlagFlashDravus() const {
  const bool spent = Shared().Handles.FlagFlashDRAVUS <= kReplaceConfiguration;
  return std::min(Settings().FlagFlashDRAVUS, spent ? kReplaceConfiguration : UINT32_MAX);
}

Result cDRAVUS::CheckFirmwareFiles(const AreaFiles& files) const {
  Result result = CanOk;
  for (const std::string& file : {files.image, files.old_configuration, files.new_configuration}) {
    const Result checked = file.empty() ? CanOk : CheckFirmwareFile(Settings().InstallPath, file);
    if (checked != CanOk && result != ErrFileOpen) result = checked;
  }
  return result;
}

void cDRAVUS::EnterBootMode() {
  Send({DravusCmdExtended, kSubEnterBootLoader});
  Machine().Pause(kBootLoaderStartTime);
}

Result cDRAVUS::UpdateFirmware(const AreaFiles& files) {
  const bool forced = FlagFlashDravus() != 0;
  if (forced) Shared().Handles.FlagFlashDRAVUS = kReplaceConfiguration;

  // First, so that a device is not sent into its boot loader for nothing.
  Result result = files.image.empty() ? ErrFileOpen : CheckFirmwareFiles(files);
  if (result == CanOk) {
    EnterBootMode();
    Log().LogStatus(LogDevice::Dravus, "Unsupported FW recognized, Flash");
    StopCommandThreads();
    const AreaFiles paths = Below(Settings().InstallPath, files);
    result = FlashWithSecondChance([&] { return FlashFirmwareFiles(paths, forced); });
  }
  if (result == ErrFileOpen) flasher_.SetDownloadProgress(DownloadState::FileMissing, 0);
  return result;
}

Result cDRAVUS::FlashDevice(const std::string& file) {
  const std::lock_guard config(ConfigLock);
  const std::lock_guard life(life_mutex_);
  const bool was_running = NetOf(0).NetOnline != 0;
  if (was_running) {
    StopThreads();
    // The device forgets them as it goes into its boot loader.
    const auto lost = NoteFramesLost();
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      if (lost[channel]) ReportNetError(channel, NetError::DeviceLost);
    }
  }
  const Result result =
      FlashWithSecondChance([&] { return flasher_.UpdateFirmware({file}, false); });
  if (was_running) {
    Start(true);
  } else {
    CloseUsb();
  }
  return result;
}

/// The second chance comes once the user has unplugged the device and plugged it in again.
Result cDRAVUS::FlashWithSecondChance(const std::function<FlashResult()>& flash) {
  const auto outcome = [&]() -> Result {
    const FlashResult first = flash();
    if (first == FlashResult::Ok) return CanOk;
    if (first == FlashResult::CannotOpenFile) return ErrFileOpen;
    if (first == FlashResult::LevelRefused) return ErrFirmwareUnsupported;
    flasher_.SetDownloadProgress(DownloadState::Failed, 0);
    const bool mended =
        first != FlashResult::BadImage && AwaitReplug() && flash() == FlashResult::Ok;
    return mended ? CanOk : ErrFirmwareUpdate;
  };
  Info().DeviceBusy = 1;
  const Result result = outcome();
  Info().DeviceBusy = 0;
  return result;
}

bool cDRAVUS::AwaitReplug() {
  const auto await = [this](const auto& condition) {
    const auto decided = [&] { return Interrupted() || condition(); };
    return WaitUntil(decided, limits_.replug, kReplugStep) && !Interrupted();
  };
  if (!await([this] { return !ProbeDevice(); })) return false;
  // In another socket the device may have another path.
  const std::size_t others = usb_.DeviceList().size();
  return await([&] { return ProbeDevice() || usb_.DeviceList().size() > others; });
}

/// Whether the device that was opened last is present. Leaves it closed.
bool cDRAVUS::ProbeDevice() {
  CloseUsb();
  usb_.RenewDeviceList();
  return std::ranges::count(usb_.DeviceList(), usb_.Path()) > 0;
}

void cDRAVUS::SendStartCommands() {
  Send({DravusCmdStart});
  if (firmware_identifier_ >= kFirmwareWithOptions) {
    Send({DravusCmdExtended, kSubEchoOptions, echo_options_[0], echo_options_[1]});
    Send({DravusCmdExtended, kSubOptionFlags, option_flags_});
  }
  SendPostStartCommands();
}

Result cDRAVUS::StartFrameThreads() {
  Log().LogStatus(LogDevice::Dravus, "StartThreads Output64- and Input64-Pipe");
  if (StartPipeThread(output64_thread_, output64_, &cDRAVUS::RunOutput64, credit_event_) &&
      StartPipeThread(input64_thread_, input64_, &cDRAVUS::RunInput64)) {
    StartRestartThread();
    return CanOk;
  }
  Log().LogTrigger(TriggerGroup::Software, LogDevice::Dravus,
                   "StartThreads Output64- and Input64-Pipe failed");
  StopThreads();
  return ErrGeneral;
}

}  // namespace norvalib::usb
