#pragma once

#include <functional>

#include "base/section.hpp"
#include "devices/usb/flash_protocol.hpp"
#include "devices/usb/usb_io.hpp"
#include "firmware/hex_segment.hpp"

namespace norvalib::usb {

enum class FlashResult : std::uint32_t {
  Ok = 0,
  WriteFailed = 2,
  NoAnswer = 6,
  EraseRefused = 7,
  CannotOpenFile = 8,
  BadImage = 9,  ///< Unreadable, or with nothing to write. The flash is untouched.
  LevelRefused = 11,
};

/// What applications read from the first word of the service information.
enum class DownloadState : std::uint32_t { Idle = 0, Running = 1, Failed = 2, FileMissing = 3 };

/// An image for the first generation, and those whose configuration area may replace its own.
struct AreaFiles {
  std::string image;
  std::string old_configuration;  ///< For an old device whose own record cannot be kept.
  std::string new_configuration;
};

/// Talks to a device's boot loader. Everything blocks; no other thread may use the frame pipes.
class CFlashDRAVUS {
 public:
  /// What the flasher uses of its device.
  struct Owner {
    const CUsbIoPipe& output64;
    const CUsbIoPipe& input64;
    std::function<bool()> reopen_usb_driver;
    std::function<void()> reset_into_boot_loader;
    std::function<bool()> application_answers;
  };

  CFlashDRAVUS(Owner owner, Hardware& hardware, ServiceInfoBlock& progress)
      : owner_(std::move(owner)), hardware_(hardware), progress_(progress) {}

  /// Also true when an application runs, so that the boot loader cannot be asked.
  bool IsAreaProgrammed(std::uint8_t area) const;

  /// For the first generation. With `forced`, a new device gets a new configuration.
  FlashResult UpdateFirmware(const AreaFiles& files, bool forced) const;

  /// For the USB 2.0 generation, which takes `restart_delay` to come back.
  FlashResult DownloadHexImage(const std::string& file, Millis restart_delay) const;

  void SetDownloadProgress(DownloadState state, std::uint32_t percent) const;

  /// What DownloadHexImage writes of the file: one run of pages, at its address in the flash.
  /// Empty, with the reason in `refusal`, unless the file is an Intel HEX image whose data lie
  /// between the boot loader and the end of the flash.
  static std::optional<HexSegment> LoadApplicationPages(const std::string& file,
                                                        std::string& refusal);

 private:
  /// The contents of each area that is to be written.
  using AreaImage = std::array<std::vector<std::uint8_t>, kAreaCount>;

  // flasher.cpp
  DravusFlashFrame TransferFrame(const DravusFlashFrame& request) const;
  bool Accepts(const DravusFlashFrame& request) const { return IsAccepted(TransferFrame(request)); }
  bool PingBootloader() const;
  bool ReachBootloader() const;
  std::optional<std::string> ReadIdentity() const;
  std::optional<std::vector<std::uint8_t>> ReadConfigBlock() const;
  bool WriteArea(std::uint8_t area, Bytes contents, std::size_t& done, std::size_t total) const;
  bool WritePages(std::uint32_t address, Bytes pages) const;
  void PublishShare(std::size_t done, std::size_t total) const;

  // flasher_updates.cpp
  static std::optional<AreaImage> LoadAreas(const std::string& file);
  FlashResult Publishing(const std::string& file, const std::function<FlashResult()>& update) const;
  FlashResult RunAreaUpdate(const AreaFiles& files, bool forced) const;
  FlashResult ChooseConfiguration(const AreaFiles& files, bool forced, const std::string& identity,
                                  std::vector<std::uint8_t>& area) const;
  FlashResult WriteAreas(AreaImage& image) const;
  FlashResult RunPageDownload(const std::string& file, Millis restart_delay) const;
  void PauseWithProgress(Millis duration) const;

  const Owner owner_;
  Hardware& hardware_;
  ServiceInfoBlock& progress_;
};

}  // namespace norvalib::usb
