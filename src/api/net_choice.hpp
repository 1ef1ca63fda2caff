#pragma once

#include "base/section.hpp"

// Which net an open really gets. The caller holds the open mutex, and every probe blocks.

namespace norvalib {

/// Asks the net's device whether its hardware is there. CmdPending when it does not answer.
Result ProbeNetDevice(Section& section, Net net);

/// Once per process: passes the J2534 device names of "VMKDeviceMap.ini" on to the service.
void ReadDeviceMapIni(Section& section);

struct NetChoice {
  Net net;
  std::uint32_t port_selector = 0;
  SharedWord* remembered_in = nullptr;  ///< To be set to 1 when the open succeeds.
};

/// Maps the ports of the four-port device, and the nets that a setting makes virtual.
NetChoice MapRequestedNet(Section& section, Net requested);

/// Probes the net, and tries the substitutes of an absent device. Gives the last probe's result.
Result ProbeOrSubstitute(Section& section, NetChoice& choice);

}  // namespace norvalib
