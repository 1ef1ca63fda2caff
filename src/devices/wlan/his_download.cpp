#include <norvalib/his_download.hpp>

#include <algorithm>
#include <optional>

#include "devices/wlan/doip_protocol.hpp"
#include "devices/wlan/uds_protocol.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

using Message = std::vector<std::uint8_t>;

enum Step : std::uint32_t { StepErase = 8, StepProgram, StepDependencies, StepReset };

/// The provider's operations for one area of the flash.
struct Area {
  std::uint16_t (CHIS_Interface::*block_id)();
  std::uint32_t (CHIS_Interface::*count)();
  std::uint8_t* (CHIS_Interface::*data)(std::uint32_t);
  std::uint32_t (CHIS_Interface::*address)(std::uint32_t);
  std::uint32_t (CHIS_Interface::*length)(std::uint32_t);
};

using Provider = CHIS_Interface;
constexpr Area kApplication = {&Provider::GetAppBlockId, &Provider::GetAppSegmentCount,
                               &Provider::GetAppSegmentData, &Provider::GetAppSegmentAddress,
                               &Provider::GetAppSegmentLength};
constexpr Area kParameter = {&Provider::GetParaBlockId, &Provider::GetParaSegmentCount,
                             &Provider::GetParaSegmentData, &Provider::GetParaSegmentAddress,
                             &Provider::GetParaSegmentLength};
constexpr Area kWebserver = {&Provider::GetWebBlockId, &Provider::GetWebSegmentCount,
                             &Provider::GetWebSegmentData, &Provider::GetWebSegmentAddress,
                             &Provider::GetWebSegmentLength};

std::uint32_t ResultOf(bool succeeded) { return succeeded ? HisOk : HisFailed; }

/// Empty unless the response is positive, has exactly that size, and repeats the request's second
/// byte, as all do but that to a download request.
std::optional<uds::Response> Exchange(Provider& provider, Bytes request, std::uint32_t size) {
  uds::Response response{};
  std::uint32_t length = response.size();
  if (provider.SendRequest(request.data(), request.size()) != HisOk ||
      provider.ReceiveResponse(response.data(), length) != HisOk || length != size ||
      response[0] != uds::PositiveResponseTo(request[0])) {
    return std::nullopt;
  }
  const bool repeats = request.size() > 1 && request[0] != uds::Download;
  if (repeats && response[1] != request[1]) return std::nullopt;
  return response;
}

std::uint32_t Ask(Provider& provider, const Message& request, std::uint32_t response_size) {
  return ResultOf(Exchange(provider, request, response_size).has_value());
}

Message StartOf(uds::RoutineId routine) {
  Message request = {uds::Routine, uds::kStartRoutine};
  AppendBig<std::uint16_t>(request, routine);
  return request;
}

Message WithRange(Message request, std::uint32_t address, std::uint32_t size) {
  request.push_back(uds::kAddressAndSize);
  AppendBig<std::uint32_t>(request, address);
  AppendBig<std::uint32_t>(request, size);
  return request;
}

/// For a routine whose response ends with its verdict.
std::uint32_t Check(Provider& provider, const Message& request) {
  constexpr std::uint32_t kVerdictAt = 4;
  const auto response = Exchange(provider, request, kVerdictAt + 1);
  return ResultOf(response && (*response)[kVerdictAt] == 0);
}

std::uint32_t Erase(Provider& provider, const Area& area) {
  Message request = StartOf(uds::EraseMemory);
  request.push_back(uds::kBlockIdOnly);
  AppendBig<std::uint16_t>(request, (provider.*area.block_id)());
  return Ask(provider, request, 5);
}

bool ProgramSegment(CHIS_Download& steps, std::uint32_t address, Bytes data) {
  std::uint32_t chunk = 0;
  if (steps.RequestDownload(address, data.size(), &chunk) != HisOk) return false;
  Message block(uds::kTransferHeaderSize + chunk);
  for (std::uint32_t counter = 1; !data.empty(); ++counter) {
    const std::size_t length = std::min<std::size_t>(chunk, data.size());
    std::copy_n(data.begin(), length, block.begin() + uds::kTransferHeaderSize);
    if (steps.TransferData(block.data(), length, counter) != HisOk) return false;
    data = data.subspan(length);
  }
  return true;
}

std::uint32_t Program(CHIS_Download& steps, Provider& provider, const Area& area) {
  std::uint32_t start = 0, end = 0;
  for (std::uint32_t index = 0, count = (provider.*area.count)(); index < count; ++index) {
    const std::uint32_t address = (provider.*area.address)(index);
    const std::uint32_t length = (provider.*area.length)(index);
    const std::uint8_t* const data = (provider.*area.data)(index);
    if ((!data && length > 0) || !ProgramSegment(steps, address, {data, length})) return HisFailed;
    if (index == 0) start = address;
    end = address + length;
  }
  if (steps.RequestTransferExit() != HisOk) return HisFailed;
  return steps.RoutineControl(start, end - start);
}

template <class Word>
Word Reversed(Word value) {
  std::array<std::uint8_t, sizeof value> bytes{};
  StoreBig<Word>(bytes, 0, value);
  return LoadLittle<Word>(bytes);
}

}  // namespace

CHIS_Interface::CHIS_Interface() = default;
CHIS_Interface::CHIS_Interface(const CHIS_Interface&) = default;
CHIS_Interface& CHIS_Interface::operator=(const CHIS_Interface&) = default;
CHIS_Interface::~CHIS_Interface() {}

CHIS_Download::CHIS_Download(CHIS_Interface* provider) : provider_(provider) {}
CHIS_Download::~CHIS_Download() {}

std::uint32_t CHIS_Download::StartDownload(int application, int parameter, int webserver) {
  std::uint32_t step = 0;
  for (const auto prepare :
       {&CHIS_Download::fn_StartDiagnosticMode, &CHIS_Download::fn_CheckPreCondition,
        &CHIS_Download::fn_DisableFaultMem, &CHIS_Download::fn_DisableNormalComm,
        &CHIS_Download::fn_StartProgrammingMode, &CHIS_Download::fn_Authentification,
        &CHIS_Download::fn_Fingerprint}) {
    ++step;
    if ((this->*prepare)() != HisOk) return step;
  }
  for (const auto& [wanted, area] :
       {std::pair{application, kApplication}, std::pair{parameter, kParameter},
        std::pair{webserver, kWebserver}}) {
    if (wanted != 1) continue;
    if (Erase(*provider_, area) != HisOk) return StepErase;
    if (Program(*this, *provider_, area) != HisOk) return StepProgram;
  }
  if (fn_CheckDependencies() != HisOk) return StepDependencies;
  if (fn_ECUReset() != HisOk) return StepReset;
  return 0;
}

std::uint32_t CHIS_Download::fn_StartDiagnosticMode() {
  return Ask(*provider_, {uds::SessionControl, uds::kExtendedSession}, 6);
}

std::uint32_t CHIS_Download::fn_CheckPreCondition() {
  return Ask(*provider_, StartOf(uds::CheckPreconditions), 4);
}

std::uint32_t CHIS_Download::fn_DisableFaultMem() {
  return Ask(*provider_, {uds::ControlFaultMemory, uds::kFaultMemoryOff}, 2);
}

std::uint32_t CHIS_Download::fn_DisableNormalComm() {
  return Ask(*provider_, {uds::CommunicationControl, uds::kReceiveOnly, uds::kNormalMessages}, 2);
}

std::uint32_t CHIS_Download::fn_StartProgrammingMode() {
  return Ask(*provider_, {uds::SessionControl, uds::kProgrammingSession}, 6);
}

std::uint32_t CHIS_Download::fn_Authentification() {
  constexpr std::size_t kValueAt = 2, kSize = 6;
  const auto seed = Exchange(*provider_, Message{uds::SecurityAccess, uds::kRequestSeed}, kSize);
  if (!seed) return HisFailed;
  Message request = {uds::SecurityAccess, uds::kSendKey};
  request.resize(kSize);
  provider_->CalculateKey(&request[kValueAt], &(*seed)[kValueAt]);
  return Ask(*provider_, request, 2);
}

std::uint32_t CHIS_Download::fn_Fingerprint() {
  std::array<std::uint8_t, 256> fingerprint{};
  std::uint32_t length = fingerprint.size();
  provider_->GetFingerprint(fingerprint.data(), length);
  if (length > fingerprint.size()) return HisFailed;
  return fn_WriteDataByIdentifier(uds::kFingerprint.high, uds::kFingerprint.low, fingerprint.data(),
                                  length);
}

std::uint32_t CHIS_Download::fn_EraseFlashMemApp() { return Erase(*provider_, kApplication); }
std::uint32_t CHIS_Download::fn_EraseFlashMemPara() { return Erase(*provider_, kParameter); }
std::uint32_t CHIS_Download::fn_EraseFlashMemWeb() { return Erase(*provider_, kWebserver); }

std::uint32_t CHIS_Download::fn_ProgNewApplication() {
  return Program(*this, *provider_, kApplication);
}
std::uint32_t CHIS_Download::fn_ProgNewParameter() {
  return Program(*this, *provider_, kParameter);
}
std::uint32_t CHIS_Download::fn_ProgNewWeb() { return Program(*this, *provider_, kWebserver); }

std::uint32_t CHIS_Download::fn_CheckDependencies() {
  return Check(*provider_, StartOf(uds::CheckDependencies));
}

std::uint32_t CHIS_Download::fn_ECUReset() {
  const Message request = {uds::EcuReset, uds::kHardReset};
  return ResultOf(provider_->SendRequest(request.data(), request.size()) == HisOk);
}

std::uint32_t CHIS_Download::RequestDownload(std::uint32_t address, std::uint32_t size,
                                             std::uint32_t* max_chunk) {
  constexpr std::size_t kBlockLengthAt = 2;
  const auto response =
      Exchange(*provider_, WithRange({uds::Download, uds::kUncompressed}, address, size), 6);
  if (!response) return HisFailed;
  const std::size_t block_length = LoadBig<std::uint32_t>(*response, kBlockLengthAt);
  if (block_length <= uds::kTransferHeaderSize) return HisFailed;
  *max_chunk = std::min(block_length, kMaxDiagnosticData) - uds::kTransferHeaderSize;
  return HisOk;
}

std::uint32_t CHIS_Download::TransferData(std::uint8_t* buffer, std::uint32_t length,
                                          std::uint32_t counter) {
  buffer[0] = uds::Transfer;
  buffer[1] = static_cast<std::uint8_t>(counter);
  return ResultOf(Exchange(*provider_, {buffer, uds::kTransferHeaderSize + length}, 2).has_value());
}

std::uint32_t CHIS_Download::RequestTransferExit() {
  return Ask(*provider_, {uds::TransferExit}, 1);
}

std::uint32_t CHIS_Download::RoutineControl(std::uint32_t start, std::uint32_t length) {
  return Check(*provider_, WithRange(StartOf(uds::CheckMemory), start, length));
}

std::uint32_t CHIS_Download::fn_ReadDataByIdentifier(std::uint8_t high, std::uint8_t low,
                                                     std::uint8_t* buffer, std::uint32_t& length) {
  const Message request = {uds::ReadData, high, low};
  return ResultOf(provider_->SendRequest(request.data(), request.size()) == HisOk &&
                  provider_->ReceiveResponse(buffer, length) == HisOk && length >= uds::kDataAt &&
                  buffer[0] == uds::PositiveResponseTo(uds::ReadData));
}

std::uint32_t CHIS_Download::fn_WriteDataByIdentifier(std::uint8_t high, std::uint8_t low,
                                                      const std::uint8_t* data,
                                                      std::uint32_t length) {
  Message request = {uds::WriteData, high, low};
  std::copy_n(data, length, std::back_inserter(request));
  return Ask(*provider_, request, uds::kDataAt);
}

std::uint32_t CHIS_Download::GetMotoValueLong(std::uint32_t value) { return Reversed(value); }
std::uint16_t CHIS_Download::GetMotoValueShort(std::uint16_t value) { return Reversed(value); }
