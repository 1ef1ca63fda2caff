#include "devices/cards/tervalon_v2_loader.hpp"

#include <bit>
#include <numeric>

#include "base/wait.hpp"
#include "firmware/hex_file_format.hpp"
#include "firmware/release_values.hpp"

namespace norvalib::tervalon::v2 {
namespace {

using enum TervalonV2Semaphore;

// ---- The mailbox ----

// The states of the request area and the reply area.
constexpr std::uint32_t kFilled = 0x01000000;
constexpr std::uint32_t kFree = 0x02000000;

// A request and a reply both are a header word, a length word and the data.
constexpr std::size_t kLengthAt = 4;
constexpr std::size_t kRecordDataAt = 8;
constexpr std::size_t kPieceSize = 22520;

enum class Command : std::uint32_t { Write = 0x20, Read = 0x40 };
constexpr std::uint32_t kFailureReply = 0x80;

struct Request {
  std::uint16_t object;
  std::uint8_t sub_index;
  Millis budget;
  Command command = Command::Write;
};

constexpr std::uint32_t HeaderOf(const Request& request) {
  return static_cast<std::uint32_t>(request.command) << 24 | request.sub_index << 16 |
         request.object;
}

enum class Reply { Success, Failure, None, NotTaken };

/// TervalonV2Mailbox.
class Mailbox {
 public:
  /// Empty when the areas that the loader states would not lie within the card's plain memory.
  static std::optional<Mailbox> Locate(const Card& card) {
    const std::size_t request = AreaAt(card, kRequestOffsetWord);
    const std::size_t reply = AreaAt(card, kReplyOffsetWord);
    if (request < kMailboxEnd || !Fits(request, kPieceSize) || !Fits(reply, kWordSize)) return {};
    return Mailbox(card, request, reply);
  }

  /// Blocks for at most the request's budget. A reply to a read must hold exactly one word.
  Reply LoaderMailboxExchange(const Request& request, Bytes data, std::uint32_t* word = nullptr) {
    const Deadline deadline(request.budget);
    if (!WaitUntil([&] { return Place(request, data); }, request.budget)) return Reply::NotTaken;
    card_.Pause(1ms);
    // A failure may be the late reply to an earlier request, so it does not end the wait.
    Reply reply = Reply::None;
    const auto succeeded = [&] {
      card_.Holding(MailboxReply, [&] { reply = TakeReply(word).value_or(reply); });
      return reply == Reply::Success;
    };
    WaitUntil(succeeded, deadline.Remaining());
    return reply;
  }

  bool Write(const Request& request, Bytes data) {
    return LoaderMailboxExchange(request, data) == Reply::Success;
  }

 private:
  Mailbox(const Card& card, std::size_t request, std::size_t reply)
      : card_(card), request_area_(request), reply_area_(reply) {}

  static std::size_t AreaAt(const Card& card, std::size_t word) {
    return LoadBig<std::uint32_t>(ReadWords<kWordSize>(card.Memory(), word)) % kPlainMemorySize;
  }

  static bool Fits(std::size_t area, std::size_t data_size) {
    return area % kWordSize == 0 && area + kRecordDataAt + data_size <= kPlainMemorySize;
  }

  bool Place(const Request& request, Bytes data) {
    CardWindow& memory = card_.Memory();
    bool placed = false;
    card_.Holding(MailboxRequest, [&] {
      if (memory.Read32(kRequestStateWord) != kFree) return;
      memory.Write32(request_area_, HeaderOf(request));
      memory.Write32(request_area_ + kLengthAt, static_cast<std::uint32_t>(data.size()));
      WriteWords(memory, request_area_ + kRecordDataAt, data);
      memory.Write32(kRequestStateWord, kFilled);
      placed = true;
    });
    return placed;
  }

  std::optional<Reply> TakeReply(std::uint32_t* word) {
    CardWindow& memory = card_.Memory();
    if (memory.Read32(kReplyStateWord) != kFilled) return std::nullopt;
    const bool failed = memory.Read32(reply_area_) >> 24 == kFailureReply;
    const std::uint32_t length = memory.Read32(reply_area_ + kLengthAt);
    if (word) *word = memory.Read32(reply_area_ + kRecordDataAt);
    memory.Write32(kReplyStateWord, kFree);
    return failed || (word && length != kWordSize) ? Reply::Failure : Reply::Success;
  }

  const Card& card_;
  std::size_t request_area_, reply_area_;
};

// ---- The download ----

constexpr std::uint16_t kProgramData = 0x1F50;
constexpr std::uint16_t kProgramControl = 0x1F51;
constexpr std::uint16_t kMakerObject = 0x2010;

constexpr Request kHello = {kProgramControl, 1, 25ms};
constexpr Request kBeforeAccess = {kProgramControl, 2, 500ms};
constexpr Request kReadSeed = {kMakerObject, 1, 500ms, Command::Read};
constexpr Request kWriteKey = {kMakerObject, 1, 500ms};
constexpr Request kBeforeSegments = {kProgramControl, 3, 500ms};
constexpr Request kSegmentHeader = {kMakerObject, 2, 10s};
constexpr Request kSegmentData = {kProgramData, 1, 5s};
constexpr Request kSegmentEnd = {kMakerObject, 3, 500ms};
constexpr Request kAfterSegments = {kProgramControl, 4, 500ms};
constexpr Request kFinish = {kProgramControl, 5, 10s};

constexpr auto kZeroWord = ControlWords(0);
constexpr std::uint32_t kHelloAttempts = 102;
constexpr Millis kControlLimit = 500ms;
constexpr HexOptions kImageOptions = {.block_size = 64, .fill = 0xFF, .pad_end = true};

std::optional<HexSegments> LoadImage(const std::string& path) {
  HexSegments image;
  if (CHexFileFormat().LoadFile(path, image, kImageOptions) != HexResult::Ok) return std::nullopt;
  std::erase_if(image, [](const HexSegment& segment) { return segment.data.empty(); });
  if (image.empty()) return std::nullopt;
  // The reader does not pad a binary file, and the mailbox carries only whole words.
  constexpr std::size_t kBlock = kImageOptions.block_size;
  auto& last = image.back().data;
  last.resize((last.size() + kBlock - 1) / kBlock * kBlock, kImageOptions.fill);
  return image;
}

bool OpenLoader(Mailbox& mailbox) {
  std::uint32_t seed = 0;
  if (!Spin(kHelloAttempts, [&] { return mailbox.Write(kHello, kZeroWord); }) ||
      !mailbox.Write(kBeforeAccess, kZeroWord) ||
      mailbox.LoaderMailboxExchange(kReadSeed, kZeroWord, &seed) != Reply::Success) {
    return false;
  }
  const SeedKeyScheme scheme = TervalonLoaderScheme();
  const std::uint32_t key = std::rotl(seed ^ scheme.mix, scheme.rotation) * seed;
  return mailbox.Write(kWriteKey, ControlWords(key)) && mailbox.Write(kBeforeSegments, kZeroWord);
}

bool DownloadSegment(Mailbox& mailbox, const HexSegment& segment) {
  const Bytes data = segment.data;
  const auto length = static_cast<std::uint32_t>(data.size());
  if (!mailbox.Write(kSegmentHeader, ControlWords(segment.address, length))) return false;
  for (std::size_t at = 0; at < data.size(); at += kPieceSize) {
    const Bytes piece = data.subspan(at, std::min(kPieceSize, data.size() - at));
    if (!mailbox.Write(kSegmentData, piece)) return false;
  }
  const auto sum = static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u));
  const auto end = ControlWords(segment.address, segment.address + length - 1, sum);
  // A loader need not answer this one, but one that refuses it has not got the segment.
  const Reply reply = mailbox.LoaderMailboxExchange(kSegmentEnd, end);
  return reply == Reply::Success || reply == Reply::None;
}

bool DownloadSegments(Mailbox& mailbox, const HexSegments& image) {
  return std::ranges::all_of(
      image, [&](const HexSegment& segment) { return DownloadSegment(mailbox, segment); });
}

// ---- The files ----

constexpr std::uint32_t kRevision1 = 0x101;
constexpr std::uint32_t kApplicationVersion = 0x00D00000;

/// The paths are below the installation folder.
struct FirmwareFiles {
  std::string application, fpga;
  std::uint32_t fpga_version;
};

FirmwareFiles SelectFirmwareFiles(std::uint32_t revision) {
  const bool is_rev1 = revision == kRevision1;
  const std::string folder = Format("Driver\\Tervalonv2\\Firmware\\Rev%d\\", is_rev1 ? 1 : 0);
  const std::uint32_t fpga_version = is_rev1 ? 0x106 : 0x102;
  return {folder + "ktr415_app_v0.D0.0.0.S19",
          folder + Format("ktr415v2_fpga_v%04X.srec", fpga_version), fpga_version};
}

}  // namespace

Result DownloadFirmwareFile(Card& card, const std::string& path) {
  const auto image = LoadImage(path);
  if (!image) return ErrGeneral;

  card.ResetCardV2();
  card.SetBusTiming(BusTiming::Download);
  auto mailbox = Mailbox::Locate(card);
  if (!mailbox) return ErrGeneral;
  const auto announce = [&] { card.Memory().Write32(kLoaderControlWord, kBeginDownload); };
  WaitUntil([&] { return card.Holding(MailboxControl, announce); }, kControlLimit);
  card.Pause(50ms);

  if (!OpenLoader(*mailbox) || !DownloadSegments(*mailbox, *image) ||
      !mailbox->Write(kAfterSegments, kZeroWord) || !mailbox->Write(kFinish, kZeroWord)) {
    return ErrGeneral;
  }
  card.Pause(500ms);
  card.ResetCardV2();
  card.SetBusTiming(BusTiming::Idle);
  return CanOk;
}

Result UpdateFirmware(Card& card, const std::string& install_path) {
  const FirmwareFiles files = SelectFirmwareFiles(card.UpperHalf(kHardwareVersionWord));
  if (CheckFirmwareFile(install_path, files.application) != CanOk ||
      CheckFirmwareFile(install_path, files.fpga) != CanOk) {
    return CanOk;
  }
  const auto download = [&](const std::string& file) {
    if (DownloadFirmwareFile(card, install_path + file) != CanOk) return false;
    card.ResetCardV2();
    return true;
  };
  const bool current =
      (card.UpperHalf(kFpgaVersionWord) == files.fpga_version || download(files.fpga)) &&
      (card.Memory().Read32(kFirmwareVersionWord) == kApplicationVersion ||
       download(files.application));
  return current ? CanOk : ErrGeneral;
}

}  // namespace norvalib::tervalon::v2
