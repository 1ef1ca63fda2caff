#pragma once

#include <optional>

#include "base/section.hpp"
#include "platform/process.hpp"

// Taking and freeing handle slots. A slot is reserved before its open command is sent and freed
// after its close command is answered, so that the sweep can finish what a killed process began.

namespace norvalib {

/// The caller holds the open mutex for these four.
std::optional<Slot> FindFreeSlot(const Section& section, Slot first);
void ReserveSlot(Section& section, Slot slot, Net net);
void PublishHandle(Section& section, Slot slot, Net net);
void FreeSlot(Section& section, Slot slot);

/// Closes the handles of the processes that have ended and the slots that were left unfinished, and
/// forgets those processes. Blocks for the open mutex, without limit, when there is any to close.
void SweepEndedProcesses(Section& section);

}  // namespace norvalib
