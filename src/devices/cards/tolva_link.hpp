#pragma once

#include "devices/cards/tolva_protocol.hpp"

namespace norvalib::tolva {

/// The way to the card: its driver on NT, its ports on Windows 9x. For one thread at a time.
class Link {
 public:
  enum class Greeting {
    Correct,
    Wrong,   ///< The firmware may still take commands.
    Silent,  ///< There is no use in going on.
  };

  virtual ~Link() = default;

  /// Resets the card, and blocks for its first block, but no longer than `limit`.
  virtual Greeting Reset(Millis limit) = 0;

  /// False when the card does not take the block now.
  virtual bool Write(const TolvaBlock& block) = 0;

  /// Whether a block that Write did not take has reached nothing at all, rather than maybe a part.
  virtual bool RefusesBeforeWriting() const { return false; }

  /// Returns at once when no block waits.
  virtual std::optional<TolvaBlock> Poll() = 0;

  /// Spins briefly for a block.
  virtual std::optional<TolvaBlock> Read() = 0;

  virtual std::optional<std::uint16_t> PortBase() const { return std::nullopt; }
};

/// Null when the driver cannot be opened, or the Config Manager has given the card no ports.
std::unique_ptr<Link> OpenLink(Hardware& machine);

/// Whether the system knows of an inserted card. ErrDriverNotLoadable when it has never seen one,
/// ErrDeviceNotReady when there is none now, ErrGeneral when it cannot tell.
Result FindCard(Hardware& machine);

}  // namespace norvalib::tolva
