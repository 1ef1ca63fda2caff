#include "firmware/file_crc.hpp"

#include <cryptopp/crc.h>

#include <array>

#include "base/byte_order.hpp"
#include "base/text_file.hpp"

namespace norvalib {

std::optional<std::uint32_t> FileCrc32(const std::string& path) {
  const auto text = ReadTextFile(path);
  if (!text) return std::nullopt;
  const std::size_t length = std::min(text->find('\xFF'), text->size());
  std::array<CryptoPP::byte, CryptoPP::CRC32::DIGESTSIZE> digest;
  CryptoPP::CRC32().CalculateDigest(digest.data(),
                                    reinterpret_cast<const CryptoPP::byte*>(text->data()), length);
  return ~LoadLittle<std::uint32_t>(digest);
}

}  // namespace norvalib
