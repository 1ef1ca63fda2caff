#pragma once

#include "devices/cards/tervalon_v1_protocol.hpp"

namespace norvalib::tervalon::v1 {

/// A card that one of the two kernel drivers has mapped. Its end closes the driver.
class Card {
 public:
  explicit Card(Hardware& machine) : machine_(machine) {}

  /// Each closes what was open, and gives the code of the step that failed.
  Result OpenMultiCardDriver(DeviceId device);
  Result OpenSingleCardDriver();

  /// Opens the single-card driver for the flasher.
  bool C167DrvOpen();

  // The rest needs an open driver.

  CardWindow& Window() const { return *window_; }

  /// The driver sets it when the card has new receive entries.
  const NamedEvent& Event() const { return event_; }

  void Initialise() const;

  /// Restarts the processor into its boot monitor, and blocks for `settling_time` at the end.
  void Restart(Millis settling_time) const;

  /// The request stands until it is released, whether or not it was granted (true).
  bool RequestArbitration(std::uint32_t bits) const;
  void ReleaseArbitration(std::uint32_t bits) const;
  void ReleaseAllArbitration() const;

  bool IsFirmwareRunning() const;

 private:
  void Open(const std::string& path);
  bool MapWindow(std::uint32_t control);
  bool CreateCardEvent(const std::string& name);
  bool RegisterEvent(std::uint32_t control, std::uint32_t parameter) const;
  void Write(const Preset& preset) const { window_->Write32(preset.word, preset.value); }
  void ClearControlWords() const;

  Hardware& machine_;
  NamedEvent event_;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<CardWindow> window_;  ///< The mapping lives as long as the driver is open.
};

}  // namespace norvalib::tervalon::v1
