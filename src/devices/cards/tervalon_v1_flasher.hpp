#pragma once

#include "devices/cards/tervalon_v1_card.hpp"
#include "devices/cards/tervalon_v1_firmware.hpp"
#include "logging/logging_hw.hpp"

namespace norvalib::tervalon::v1 {

/// Keeps the first generation's firmware current, through the card's boot monitor. It opens the
/// driver by itself, and nothing else may use the card until it is gone. Progress goes to the
/// standard output, and each step that fails to the hardware log.
class CFlashTervalon {
 public:
  /// `monitor_limit` is how long the monitor may take for one command.
  CFlashTervalon(Hardware& machine, CLoggingHw& log, Millis monitor_limit)
      : machine_(machine), log_(log), monitor_limit_(monitor_limit), card_(machine) {}

  /// Blocks for seconds. False only when the driver cannot be opened.
  bool CheckAndUpdateFirmware(const std::string& folder, const FirmwareList& list);

 private:
  void C167DrvReset() const;
  void C167WriteCommand(std::uint32_t command) const;
  std::uint16_t C167ReadStatus() const;

  /// Blocks until the monitor has confirmed the command (true).
  bool Execute(std::uint32_t command) const;

  /// Gives the version of the card's firmware, or 0 when it states none.
  std::uint16_t ReadInfoPages() const;
  void DownloadTervalonFirmware(const std::string& program, const std::string& downloader) const;
  bool WriteDownloaderToXram(Bytes image) const;
  bool ProgramFlash(Bytes image) const;
  void Fail(const std::string& step) const;

  Hardware& machine_;
  CLoggingHw& log_;
  const Millis monitor_limit_;
  Card card_;
};

}  // namespace norvalib::tervalon::v1
