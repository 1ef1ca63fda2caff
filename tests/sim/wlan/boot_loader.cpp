#include "sim/wlan/boot_loader.hpp"

#include "base/byte_order.hpp"

namespace norvalib::test {
namespace {

/// The first address of each block, and the one behind it.
const std::map<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>> kBlocks = {
    {100, {0x28000, 0x7B000}}, {200, {0x7B000, 0x80000}}, {201, {0x80000000, 0x80100000}}};

ByteList Refusal(const ByteList& request) { return {0x7F, request[0], 0x22}; }

}  // namespace

std::vector<ByteList> SimulatedBootLoader::Handle(const ByteList& request) {
  requests.push_back(request);
  if (request == Hex("11 01")) {
    programming_ = unlocked_ = false;
    restarted = true;
    return {};
  }
  if (request[0] != 0x31) return {Respond(request)};
  return {Hex("7F 31 78"), Hex("7F 31 78"), Routine(request)};
}

ByteList SimulatedBootLoader::Respond(const ByteList& request) {
  if (request == Hex("10 03")) return Hex("50 03 0032 01F4");
  if (request == Hex("85 02")) return Hex("C5 02");
  if (request == Hex("28 01 01")) return Hex("68 01");
  if (request == Hex("22 F181")) return Hex("62 F181 010203") + VersionAt(0x28107);
  if (request == Hex("22 F182")) {
    return Hex("62 F182 010203") + VersionAt(0x7B177) + VersionAt(0x80000577);
  }
  if (request == Hex("22 F1B0")) return Hex("62 F1B0") + ByteList{needs_boot_request};
  if (request == Hex("2E F1BF 01")) {
    needs_boot_request = false;
    restarted = true;
    return Hex("6E F1BF");
  }
  if (request == Hex("10 02") && !needs_boot_request) {
    programming_ = true;
    return Hex("50 02 0032 01F4");
  }
  if (!programming_) return Refusal(request);
  if (request == Hex("27 11")) return Hex("67 11") + seed;
  if (request == Hex("27 12") + key) {
    unlocked_ = true;
    return Hex("67 12");
  }
  if (!unlocked_) return Refusal(request);
  if (request == Hex("2E F15A 130709 000000000000")) return Hex("6E F15A");
  return Transfer(request);
}

ByteList SimulatedBootLoader::Routine(const ByteList& request) {
  if (request == Hex("31 01 0203")) return Hex("71 01 0203");
  if (!unlocked_) return Refusal(request);
  if (request == Hex("31 01 FF01")) return Hex("71 01 FF01 00");
  if (request.size() == 7 && LoadBig<std::uint32_t>(request, 1) == 0x01FF0002) {
    const auto [first, end] = kBlocks.at(LoadBig<std::uint16_t>(request, 5));
    flash.erase(flash.lower_bound(first), flash.lower_bound(end));
    return Hex("71 01 FF00 00");
  }
  if (request.size() == 13 && LoadBig<std::uint32_t>(request, 1) == 0x01020244) {
    const auto first = LoadBig<std::uint32_t>(request, 5);
    const auto end = first + LoadBig<std::uint32_t>(request, 9);
    return Hex("71 01 0202") + ByteList{!flash.contains(first) || end != next_address_};
  }
  return Refusal(request);
}

ByteList SimulatedBootLoader::Transfer(const ByteList& request) {
  if (request.size() == 11 && request[0] == 0x34 && LoadBig<std::uint16_t>(request, 1) == 0x0044 &&
      remaining_ == 0) {
    next_address_ = LoadBig<std::uint32_t>(request, 3);
    remaining_ = LoadBig<std::uint32_t>(request, 7);
    next_counter_ = 1;
    ByteList response = Hex("74 40");
    AppendBig<std::uint32_t>(response, max_block_length);
    return response;
  }
  if (request[0] == 0x36 && request.size() > 2 && request.size() <= max_block_length &&
      request.size() - 2 <= remaining_ && request[1] == next_counter_++) {
    for (const std::uint8_t byte : Bytes(request).subspan(2)) {
      if (!flash.emplace(next_address_++, byte).second) return Refusal(request);  // Not erased.
      --remaining_;
    }
    return {0x76, request[1]};
  }
  return request == Hex("37") && remaining_ == 0 ? Hex("77") : Refusal(request);
}

ByteList SimulatedBootLoader::VersionAt(std::uint32_t address) const {
  ByteList text(20);
  for (std::uint32_t i = 0; i < text.size() && flash.contains(address + i); ++i) {
    text[i] = flash.at(address + i);
  }
  return text;
}

}  // namespace norvalib::test
