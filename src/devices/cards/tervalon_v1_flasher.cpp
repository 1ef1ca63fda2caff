#include "devices/cards/tervalon_v1_flasher.hpp"

#include <cstdio>

#include "base/text_file.hpp"
#include "base/wait.hpp"

namespace norvalib::tervalon::v1 {
namespace {

// The commands of the boot monitor.
constexpr std::uint32_t kIdle = 0;
constexpr std::uint32_t kPrepareBlock = 1;
constexpr std::uint32_t kLoadDownloader = 2;
constexpr std::uint32_t kStartDownloader = 0x10;
constexpr std::uint32_t kShowInfoPages = 0x40;
constexpr std::uint32_t kProgramBlock = 0x81;
constexpr std::uint32_t kBeginProgramming = 0x91;
constexpr std::uint32_t kSelectXram = 0xB0;
constexpr std::uint32_t kBeforeProgramming = 0xFFFE;

constexpr std::size_t kFirstInfoPage = 0x4100;
constexpr std::size_t kInfoPageSpacing = 512;
constexpr std::size_t kInfoPageCount = 5;
constexpr std::uint8_t kUnusedPageMark = 0xFF;

constexpr std::size_t kBlockDescriptor = 0x4000;
constexpr std::size_t kDataBuffer = 0x6000;
constexpr std::uint32_t kBlockSize = 0x2000;
constexpr std::size_t kDownloaderAt = 0xC000;
constexpr std::size_t kDownloaderSize = 2560;

/// A card with this firmware keeps it, whatever the list says.
constexpr std::uint16_t kProtectedVersion = 0x0178;

constexpr std::uint32_t kOpenAttempts = 2;
constexpr Millis kPollStep = 100ms;

}  // namespace

bool CFlashTervalon::CheckAndUpdateFirmware(const std::string& folder, const FirmwareList& list) {
  if (!Spin(kOpenAttempts, [&] { return card_.C167DrvOpen(); })) return false;
  C167DrvReset();
  const std::uint16_t version = ReadInfoPages();
  if (version != list.version && version != kProtectedVersion) {
    std::printf("Version and Release %02X.%02X\n", version >> 8, version & 0xFF);
    DownloadTervalonFirmware(folder + list.program, folder + list.downloader);
    C167DrvReset();
  }
  std::fflush(stdout);
  return true;
}

// Without the start word the card stays in its boot monitor.
void CFlashTervalon::C167DrvReset() const {
  card_.Restart(310ms);
  card_.Window().Write32(kRunControl, kReleased);
  machine_.Pause(900ms);
}

void CFlashTervalon::C167WriteCommand(std::uint32_t command) const {
  card_.Window().Write32(kStartWord, command);
}

std::uint16_t CFlashTervalon::C167ReadStatus() const { return card_.Window().Read16(kTimerWord); }

bool CFlashTervalon::Execute(std::uint32_t command) const {
  C167WriteCommand(command);
  return WaitUntil([&] { return C167ReadStatus() == command; }, monitor_limit_, kPollStep);
}

std::uint16_t CFlashTervalon::ReadInfoPages() const {
  C167WriteCommand(kIdle);
  C167WriteCommand(kShowInfoPages);
  machine_.Pause(500ms);
  if (C167ReadStatus() != kShowInfoPages) {
    Fail("the boot monitor shows no information pages");
    return 0;
  }

  std::uint16_t version = 0;
  for (std::size_t number = 0; number < kInfoPageCount; ++number) {
    const InfoPage page =
        ReadWords<sizeof(InfoPage)>(card_.Window(), kFirstInfoPage + number * kInfoPageSpacing);
    if (page[0] == kUnusedPageMark) {
      std::printf("page not used \n");
      continue;
    }
    std::printf("%s\n", std::string(page.begin(), page.end()).c_str());
    if (number == 0) version = VersionOnPage(page);
  }
  return version;
}

// Programming erases the firmware that works, so it begins only when all else has succeeded.
void CFlashTervalon::DownloadTervalonFirmware(const std::string& program,
                                              const std::string& downloader) const {
  const auto program_text = ReadTextFile(program);
  if (!program_text) {
    std::printf("can't open hexfile %s\n", program.c_str());
    return Fail("cannot open " + program);
  }
  std::printf("download file: %s\n", program.c_str());
  const auto downloader_text = ReadTextFile(downloader);
  if (!downloader_text) {
    std::printf("can't open download.hex\n ");
    return Fail("cannot open " + downloader);
  }
  std::printf("download.hex opened..\nbegin conversion hex to bin\n");

  const auto program_image = HexToImage(*program_text);
  if (!program_image) return Fail("no image in " + program);
  std::printf("%s converted to binary data\n", program.c_str());
  const auto downloader_image = HexToImage(*downloader_text);
  if (!downloader_image) return Fail("no image in " + downloader);
  std::printf("DOWNLOAD.HEX converted to binary data\n");

  std::printf("write downloader to XRAM\n");
  if (!WriteDownloaderToXram(*downloader_image)) return Fail("the downloader was not confirmed");
  std::printf("donwloader written to XRAM\nwrite programm to flash\n");
  if (!ProgramFlash(*program_image)) return Fail("the flash was not programmed");
  std::printf("programm written to flash\n");
}

bool CFlashTervalon::WriteDownloaderToXram(Bytes image) const {
  C167WriteCommand(kSelectXram);
  machine_.Pause(300ms);
  C167WriteCommand(kSelectXram);
  WriteWords(card_.Window(), kDataBuffer, image.subspan(kDownloaderAt, kDownloaderSize));
  return Execute(kLoadDownloader);
}

bool CFlashTervalon::ProgramFlash(Bytes image) const {
  C167WriteCommand(kStartDownloader);
  machine_.Pause(300ms);
  C167WriteCommand(kBeforeProgramming);
  const Deadline prompt(1s);
  if (!Execute(kBeginProgramming)) return false;
  if (!prompt.Passed()) machine_.Pause(100ms);

  for (std::uint32_t start = 0; start < image.size(); start += kBlockSize) {
    if (!Execute(kPrepareBlock)) return false;
    WriteWords(card_.Window(), kBlockDescriptor, ControlWords(1, start, start + kBlockSize));
    WriteWords(card_.Window(), kDataBuffer, image.subspan(start, kBlockSize));
    if (!Execute(kProgramBlock)) return false;
  }
  return true;
}

void CFlashTervalon::Fail(const std::string& step) const {
  log_.LogTrigger(TriggerGroup::Hardware, LogDevice::Tervalon, "Firmware update failed: %s",
                  step.c_str());
}

}  // namespace norvalib::tervalon::v1
