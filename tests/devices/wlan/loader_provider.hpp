#pragma once

#include <algorithm>
#include <norvalib/his_download.hpp>

#include "sim/wlan/boot_loader.hpp"

namespace norvalib::test {

/// Talks straight to a boot loader. Has the same one segment for each area, at that area's address.
struct LoaderProvider : CHIS_Interface {
  std::uint32_t SendRequest(const std::uint8_t* bytes, std::uint32_t length) override {
    const ByteList request(bytes, bytes + length);
    const bool spoils = !spoiled.empty() && length >= spoiled.size() &&
                        std::equal(spoiled.begin(), spoiled.end(), bytes);
    if (spoils && wrong_response.empty()) return HisFailed;
    const auto responses = loader.Handle(request);
    response = spoils ? wrong_response : responses.empty() ? ByteList() : responses.back();
    return HisOk;
  }

  std::uint32_t ReceiveResponse(std::uint8_t* buffer, std::uint32_t& length) override {
    std::ranges::copy(response, buffer);
    length = response.size();
    return HisOk;
  }

  void CalculateKey(std::uint8_t* key, const std::uint8_t* seed) override {
    std::copy_n(seed, 4, key);
  }

  void GetFingerprint(std::uint8_t* buffer, std::uint32_t& length) override {
    length = std::ranges::copy(Hex("130709 000000000000"), buffer).out - buffer;
  }

#define AREA(Name, block, address)                                                      \
  std::uint16_t Get##Name##BlockId() override { return block; }                         \
  std::uint32_t Get##Name##SegmentCount() override { return 1; }                        \
  std::uint8_t* Get##Name##SegmentData(std::uint32_t) override { return image.data(); } \
  std::uint32_t Get##Name##SegmentAddress(std::uint32_t) override { return address; }   \
  std::uint32_t Get##Name##SegmentLength(std::uint32_t) override { return image.size(); }
  AREA(App, 100, 0x28000)
  AREA(Para, 200, 0x7B000)
  AREA(Web, 201, 0x80000000)
#undef AREA

  SimulatedBootLoader loader;
  ByteList image = Hex("C0FFEE");
  ByteList response;

  /// A request that starts so gets the wrong response, or without one cannot be sent.
  ByteList spoiled, wrong_response;
};

}  // namespace norvalib::test
