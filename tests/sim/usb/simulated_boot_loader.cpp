// The boot loaders of the two generations.

#include "sim/usb/simulated_dravus.hpp"

namespace norvalib::test {
namespace {

// Eight sectors of 4 KiB, fourteen of 32 KiB, then 4 KiB again: sector 7 starts at 0x7000, 8 at
// 0x8000, 21 at 0x70000 and 22 at 0x78000.
std::uint32_t StartOfSector(std::uint32_t sector) {
  if (sector < 8) return sector * 0x1000;
  return sector < 22 ? (sector - 7) * 0x8000 : 0x78000 + (sector - 22) * 0x1000;
}

}  // namespace

void SimulatedDravus::TakeBootRequest(const ByteList& request) {
  if (request.size() != 64) return;
  if (request[0] == 0xFF && request[1] == 0xFF) {
    ++state_.start_packets;
    // The application starts only if its firmware byte is not 0xFF, the value that an erase
    // leaves. A start packet gets no answer.
    ram_.in_application =
        request[2] == 0x82 && request[3] == 0xC4 && Firmware() != 0xFF && !state_.application_hangs;
    return;
  }

  // Queued before the request is judged, so a refused one is answered too, with 64 zero bytes.
  ByteList& answer = input_[kInput64].emplace_back(64);
  if (state_.boot_loader_accepts && !state_.boot_loader_accepts(request)) return;
  if (request[1] == 1 && request[16] == 'Q') {
    answer[26] = model.ordering_value;
  } else if (request[0] == 0xFF && request[2] == 'A') {
    answer[0] = '@';
    std::ranges::copy(model.boot_identity, &answer[16]);
  } else if (request[2] == 'r' && request[4] == 24 && request[6] & 0x80) {
    const std::uint32_t area =
        model.usb2 ? ApplicationAddress() : kFirstArea + request[3] * kAreaSize;
    // Addresses in the request start at 0x8000: 0x8030 means offset 0x30. Near the end of the area
    // fewer than 48 bytes are copied and the rest stay zero.
    const std::uint32_t offset = LoadBig<std::uint16_t>(request, 6) - 0x8000;
    answer[0] = 0xFF;
    std::copy_n(&state_.flash[area + offset], std::min(48u, kAreaSize - offset), &answer[16]);
  } else if (model.usb2 ? ServePageRequest(request) : ServeAreaRequest(request)) {
    answer[0] = 0xFF;
  }
}

bool SimulatedDravus::ServeAreaRequest(const ByteList& request) {
  if (request[2] == 'p') {
    state_.erases.emplace_back(LoadBig<std::uint32_t>(request, 4),
                               LoadBig<std::uint32_t>(request, 8));
    // The requested range is only noted; everything from the first area on is erased.
    std::fill(state_.flash.begin() + kFirstArea, state_.flash.end(), 0xFF);
    return true;
  }
  if (request[2] != 'q') return request[0] == 't' && request[2] == 't';
  const std::uint32_t offset = LoadBig<std::uint16_t>(request, 6);
  Program(kFirstArea + request[3] * kAreaSize + offset,
          Bytes(request).subspan(16, std::min(2u * request[4], kAreaSize - offset)));
  return true;
}

bool SimulatedDravus::ServePageRequest(const ByteList& request) {
  const auto first = LoadBig<std::uint32_t>(request, 4),
             second = LoadBig<std::uint32_t>(request, 8);
  switch (request[2]) {
    case 'p':
      state_.erases.emplace_back(first, second);
      // The last sector is included, so the fill runs up to the start of the one after it.
      std::fill(&state_.flash.at(StartOfSector(first)), &state_.flash.at(StartOfSector(second + 1)),
                0xFF);
      return true;
    case 'q':
      // Fills the page in RAM piece by piece; flash changes only when the write request programs
      // the whole page.
      std::copy_n(&request[6], request[5], &ram_.page.at(LoadBig<std::uint16_t>(request, 3)));
      return true;
    case 'w':
      // The address must lie in the sector that the request names, or nothing is written.
      if (first < StartOfSector(second) || first >= StartOfSector(second + 1)) return false;
      Program(first, ram_.page);
      return true;
    default: return request[2] == '@' || request[2] == 't';
  }
}

/// As in real flash, only an erase sets bits.
void SimulatedDravus::Program(std::uint32_t address, Bytes bytes) {
  // Writing 0x0F over 0xF0 leaves 0x00, so a download that skips the erase ends up with wrong
  // contents.
  for (const std::uint8_t byte : bytes) state_.flash.at(address++) &= byte;
}

}  // namespace norvalib::test
