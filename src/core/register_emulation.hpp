#pragma once

#include "base/section_handles.hpp"

namespace norvalib {

/// Whether a CAN controller with these acceptance registers would take the frame. `mode` is one of
/// CanEmu...; any but the four register layouts takes nothing.
bool RegistersAccept(std::uint32_t mode, const EmulatedRegisters& registers,
                     const CanMessage& frame);

}  // namespace norvalib
