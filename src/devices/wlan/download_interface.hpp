#pragma once

#include <array>
#include <norvalib/doip_client.hpp>
#include <norvalib/his_download.hpp>
#include <string>

#include "devices/wlan/wlan_limits.hpp"
#include "firmware/hex_segment.hpp"

namespace norvalib::wlan {

enum FlashArea : std::size_t { Application, Parameter, Webserver, FlashAreaCount };

using ImagePaths = std::array<std::string, FlashAreaCount>;

/// Gives a download the three image files, and a client as its transport.
class CDownloadInterface final : public CHIS_Interface {
 public:
  /// Reads the files, and does not use the client yet.
  CDownloadInterface(CDoIPClient& client, const ImagePaths& paths, const Limits& limits);

  bool AllLoaded() const { return all_loaded_; }

  /// Empty when the image has nothing at the area's version address.
  std::string VersionOf(FlashArea area) const;

  std::uint32_t SendRequest(const std::uint8_t* request, std::uint32_t length) override;
  std::uint32_t ReceiveResponse(std::uint8_t* buffer, std::uint32_t& length) override;
  void CalculateKey(std::uint8_t* key, const std::uint8_t* seed) override;
  void GetFingerprint(std::uint8_t* buffer, std::uint32_t& length) override;

  std::uint16_t GetAppBlockId() override { return BlockId(Application); }
  std::uint32_t GetAppSegmentCount() override { return images_[Application].size(); }
  std::uint8_t* GetAppSegmentData(std::uint32_t i) override {
    return At(Application, i).data.data();
  }
  std::uint32_t GetAppSegmentAddress(std::uint32_t i) override {
    return At(Application, i).address;
  }
  std::uint32_t GetAppSegmentLength(std::uint32_t i) override {
    return At(Application, i).data.size();
  }

  std::uint16_t GetParaBlockId() override { return BlockId(Parameter); }
  std::uint32_t GetParaSegmentCount() override { return images_[Parameter].size(); }
  std::uint8_t* GetParaSegmentData(std::uint32_t i) override {
    return At(Parameter, i).data.data();
  }
  std::uint32_t GetParaSegmentAddress(std::uint32_t i) override { return At(Parameter, i).address; }
  std::uint32_t GetParaSegmentLength(std::uint32_t i) override {
    return At(Parameter, i).data.size();
  }

  std::uint16_t GetWebBlockId() override { return BlockId(Webserver); }
  std::uint32_t GetWebSegmentCount() override { return images_[Webserver].size(); }
  std::uint8_t* GetWebSegmentData(std::uint32_t i) override { return At(Webserver, i).data.data(); }
  std::uint32_t GetWebSegmentAddress(std::uint32_t i) override { return At(Webserver, i).address; }
  std::uint32_t GetWebSegmentLength(std::uint32_t i) override {
    return At(Webserver, i).data.size();
  }

 private:
  static std::uint16_t BlockId(FlashArea area);

  HexSegment& At(FlashArea area, std::uint32_t index) {
    return index < images_[area].size() ? images_[area][index] : no_segment_;
  }

  CDoIPClient& client_;
  const Limits limits_;
  std::array<HexSegments, FlashAreaCount> images_;
  HexSegment no_segment_;
  bool all_loaded_ = true;
};

}  // namespace norvalib::wlan
