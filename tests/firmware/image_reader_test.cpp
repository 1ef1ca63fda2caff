#include <sstream>

#include "base/text.hpp"
#include "firmware/hex_file_format.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

std::string Repeated(const std::string& text, int times) {
  return times == 0 ? "" : text + Repeated(text, times - 1);
}

/// Lines that store nothing, and are enough for the format to be recognised.
const std::string kIntel = Repeated(":020000040000FA\n", 5);
const std::string kMotorola = Repeated("S0030000FC\n", 5);

/// An S-record of `count` bytes 0x11.
std::string Record(std::uint32_t address, int count) {
  std::uint32_t sum = count + 5 + count * 0x11;
  for (const int shift : {0, 8, 16, 24}) sum += address >> shift;
  return Format("S3%02X%08X%s%02X\n", count + 5, address, Repeated("11", count).c_str(),
                ~sum & 0xFF);
}

std::string Shown(const HexSegments& segments) {
  std::string shown;
  for (const auto& [address, data] : segments) {
    shown += Format("%s%X:", shown.empty() ? "" : " ", address) + HexBytes(data);
  }
  return shown;
}

/// Each test loads its files with one reader, as a user of several files may.
class ImageReader : public MachineTest {
 protected:
  static constexpr const char* kPath = "in.put\\image.v1.hex";

  /// The segments that a load of the text as a file hands out, after what was there before.
  HexResult LoadInto(HexSegments& segments, const std::string& text, const HexOptions& options) {
    PutFile(kPath, text);
    segments = {{99, {9}}};
    return reader_.LoadFile(kPath, segments, options);
  }

  /// The segments as "address:bytes", or the result's number.
  std::string Load(const std::string& text, const HexOptions& options = {}) {
    HexSegments segments;
    const HexResult result = LoadInto(segments, text, options);
    return result == HexResult::Ok ? Shown(segments) : std::to_string(static_cast<int>(result));
  }

  struct Step {
    std::string text;
    HexOptions options;
    HexResult result;
    const char* segments;  ///< As handed out, also after a failure.
  };

  /// Loads the texts one after the other.
  void ExpectLoads(std::initializer_list<Step> steps) {
    for (const auto& [text, options, result, segments] : steps) {
      HexSegments handed;
      EXPECT_EQ(LoadInto(handed, text, options), result) << text;
      EXPECT_EQ(Shown(handed), segments) << text;
    }
  }

  CHexFileFormat reader_;
};

TEST_F(ImageReader, TakesAFileForBinaryUnlessItsFirstFiveLinesAgree) {
  const std::string four = Repeated(":00000001FF\r\n", 4);
  for (const std::string& bytes : {std::string(), four, four + "S\n:\n", "\n" + kMotorola,
                                   std::string("\0\x1A\xFF", 3), four + "\x1A" + four}) {
    EXPECT_EQ(Load(bytes, {.block_size = 64, .pad_end = true}),
              "0:" + HexBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }
  EXPECT_EQ(Load(four + ":00000001FF"), "");

  HexSegments segments;
  EXPECT_EQ(reader_.LoadFile("missing", segments), HexResult::CannotOpen);
}

TEST_F(ImageReader, ReadsOrRefusesEachKindOfRecord) {
  const std::pair<std::string, const char*> kCases[] = {
      {kIntel + ":01001100BB33\n:01001000aa45\n", "10:AABB"},
      {kIntel + ":020000021000EC\n:01001000AA45\n:020000040002F8\n:01001000AA45",
       "10010:AA 20010:AA"},
      {kIntel + ":040000030000000000\n:040000050000000000\n:01001000AA45\n", "10:AA"},
      {kIntel + ":00000001FF\nanything\n:01001000AA45\n", ""},
      {kIntel + ":01001000AA45\r\n\x1A" + ":anything\n", "10:AA"},
      {kIntel + ":01001000AA45\n:01001000BB34\n", "10:AA 10:BB"},
      {kIntel + ":02000004FFFFFC\n:01FFFF00AA57\n", "FFFFFFFF:AA"},
      {kIntel + ":02000004FFFFFC\n:02FFFF00AABB9B\n", "2"},
      {kIntel + ":0100000400FB\n", "2"},
      {kIntel + ":020001020000FB\n", "2"},
      {kIntel + "S0030000FC\n", "3"},
      {kIntel + ":01001000AA46\n", "6"},
      {kIntel + ":020000040001FA\n", "6"},
      {kIntel + ":FF001000AA47\n" + Repeated(":01001000AA45\n", 50), "6"},
      {kIntel + ":01000000FF", "6"},
      {kIntel + ":0400000500", "6"},
      {kIntel + ":", "6"},
      {kIntel + ":00000006FA\n", "7"},

      {kMotorola + "S9030000FC\nS1040010AA41\nS205010010BB2E\nS30601000010CC1C\nS5030003F9\n",
       "10:AA 10010:BB 1000010:CC"},
      {kMotorola + Record(0xFFFFFFFF, 2), "2"},
      {kMotorola + ":01001000AA45\n", "4"},
      {kMotorola + "S1040010AA42\n", "6"},
      {kMotorola + "S9030000FD\n", "6"},
      {kMotorola + "S1FF0010AA46\n", "6"},
      {kMotorola + "S10200FD\n", "6"},
      {kMotorola + "S304000000FB\n", "6"},
      {kMotorola + "S100\n", "6"},
      {kMotorola + "S", "6"},
      {kMotorola + "S4030000FC\n", "7"},
      {kMotorola + "S604000001FA\n", "7"},
      {kMotorola + "SA030000FC\n", "7"}};
  for (const auto& [text, expected] : kCases) EXPECT_EQ(Load(text), expected) << text;
}

TEST_F(ImageReader, KeepsNothingOfAnEarlierLoad) {
  ExpectLoads({{kIntel + ":01001000AA45\n:01001100BB33\n", {}, HexResult::Ok, "10:AABB"},
               {kMotorola + "S1040020CC0F\n", {.block_size = 4}, HexResult::Ok, "20:CC"},
               {"binary", {}, HexResult::Ok, "0:62696E617279"},
               {kIntel + ":01003000DDF2\n", {}, HexResult::Ok, "30:DD"},
               {kIntel + ":01004000EED1\n:00000006FA\n", {}, HexResult::BadType, "30:DD"},
               {kIntel + ":01005000FFB0\n", {}, HexResult::Ok, "50:FF"},
               {kMotorola, {}, HexResult::Ok, ""},
               {"", {}, HexResult::Ok, "0:"}});
}

TEST_F(ImageReader, HandsOutWhatItsReaderHoldsWhenALoadFails) {
  const std::string overlap = ":01001000AA45\n:01001200BB32\n:01001200CC21\n:01002100DD01\n";
  ASSERT_TRUE(MakeFolder("image.v1_Log_Combine_Segmented_Step4.log"));
  ExpectLoads({{kIntel + ":01001000AA46\n", {}, HexResult::BadChecksum, ""},
               {kIntel + ":01001000AA45\n", {}, HexResult::Ok, "10:AA"},
               {kMotorola + "S1040020CC0F\n", {}, HexResult::Ok, "20:CC"},
               {kIntel + ":01003000DDF2\n:00000006FA\n", {}, HexResult::BadType, "10:AA"},
               {kMotorola + "S1040030DDEE\nS4030000FC\n", {}, HexResult::BadType, "20:CC"},
               {kIntel + overlap,
                {.block_size = 32, .pad_end = true},
                HexResult::BadAddress,
                "10:AAFFBB 12:CC 21:DD"},
               {"binary", {.log_flags = 0x40}, HexResult::CannotOpen, "0:62696E617279"}});

  HexSegments handed = {{99, {9}}};
  EXPECT_EQ(reader_.LoadFile("missing", handed), HexResult::CannotOpen);
  EXPECT_EQ(handed, HexSegments{});
}

TEST_F(ImageReader, RecutsSegmentsToBlocks) {
  const struct {
    std::string records;
    const char *plain, *padded;
  } kCases[] = {{Record(0, 1) + Record(2, 1), "0:11EE11", "0:11EE11EE"},
                {Record(0, 1) + Record(4, 1), "0:11EEEEEE11", "0:11EEEEEE11EEEEEE"},
                {Record(0, 1) + Record(6, 1), "0:11EEEEEEEEEE11", "0:11EEEEEEEEEE11EE"},
                {Record(9, 1) + Record(0, 1), "0:11 8:EE11", "0:11EEEEEE 8:EE11EEEE"},
                {Record(0x1002, 1), "1000:EEEE11", "1000:EEEE11EE"},
                {Record(0xFFFFFFFD, 1), "FFFFFFFC:EE11", "FFFFFFFC:EE11EEEE"},
                {Record(0, 6) + Record(5, 1), "2", "2"},
                {"", "", ""}};
  for (const auto& [records, plain, padded] : kCases) {
    EXPECT_EQ(Load(kMotorola + records, {4, 0xEE, false}), plain) << records;
    EXPECT_EQ(Load(kMotorola + records, {4, 0xEE, true}), padded) << records;
  }
  EXPECT_EQ(Load(kMotorola + Record(0xFFFFFFFF, 1), {10, 0xEE, true}), "2");
}

TEST_F(ImageReader, DumpsTheStagesThatAreAskedFor) {
  const std::string image = kMotorola + Record(0x25, 1) + Record(0x1D, 1) + Record(0x1E, 3);
  const auto block = [](const char* heading, int indent, const char* rows) {
    return heading + (" ->\r\n" + std::string(3 * indent, ' ')) + rows + " \r\n";
  };
  const std::string joined = block("   0. 0000001D, Bytes: 4", 29, "11 11 11 \r\n11") +
                             block("   1. 00000025, Bytes: 1", 5, "11");
  const std::string aligned_second = block("   1. 00000024, Bytes: 2", 4, "FF 11");
  const std::pair<const char*, std::string> kStages[] = {
      {"Unsorted", "   0. 00000025, 11 \r\n   1. 0000001D, 11 \r\n   2. 0000001E, 11 11 11 \r\n"},
      {"Sorted", "   0. 0000001D, 11 \r\n   1. 0000001E, 11 11 11 \r\n   2. 00000025, 11 \r\n"},
      {"Combine_Sorted", joined},
      {"Combine_Segmented_Step1", joined},
      {"Combine_Segmented_Step2",
       block("   0. 0000001C, Bytes: 5", 28, "FF 11 11 11 \r\n11") + aligned_second},
      {"Combine_Segmented_Step3",
       block("   0. 0000001C, Bytes: 8", 28, "FF 11 11 11 \r\n11 FF FF FF") + aligned_second},
      {"Combine_Segmented_Step4",
       block("   0. 0000001C, Bytes: 10", 28, "FF 11 11 11 \r\n11 FF FF FF FF 11")}};

  const std::string whole = "1C:FF11111111FFFFFFFF11";
  for (std::size_t bit = 0; bit < std::size(kStages); ++bit) {
    const HexOptions options{.block_size = 4, .log_flags = static_cast<std::uint8_t>(1 << bit)};
    const std::string file = Format("image.v1_Log_%s.log", kStages[bit].first);
    EXPECT_EQ(Load(image, options), whole);
    EXPECT_THAT(ListFiles("."), ::testing::ElementsAre(file));
    EXPECT_EQ(FileBytes(file), kStages[bit].second) << file;

    ASSERT_TRUE(RemoveFile(file) && MakeFolder(file));
    EXPECT_EQ(Load(image, options), bit < 3 ? whole : "1") << file << " cannot be made";
  }
  EXPECT_EQ(Load("binary", {.log_flags = 0x40}), "1");
}

std::string Generated(const std::string& name) {
  return FolderOf(ExecutablePath()) + "images\\" + name;
}

/// The generated pieces as whole blocks, worked out block by block.
HexSegments ExpectedImage(std::uint32_t base, std::uint32_t block_size) {
  const std::string data = MachineTest::FileBytes(Generated("data.bin"));
  std::istringstream ranges(MachineTest::FileBytes(Generated("ranges.txt")));
  std::vector<std::uint8_t> memory(data.size() + block_size, 0xFF);
  std::vector<bool> is_used(memory.size());
  for (std::uint32_t start = 0, end = 0; ranges >> start >> end;) {
    for (std::uint32_t at = start; at < end; ++at) {
      memory[at] = data[at];
      is_used[at / block_size] = true;
    }
  }
  HexSegments image;
  for (std::uint32_t at = 0; at < memory.size(); ++at) {
    if (!is_used[at / block_size]) continue;
    if (image.empty() || image.back().End() != base + at) image.push_back({base + at});
    image.back().data.push_back(memory[at]);
  }
  return image;
}

TEST_F(ImageReader, AgreesWithAnotherToolOnRandomSparseImages) {
  const std::pair<const char*, std::uint32_t> kImages[] = {{"segmented.hex", 0},
                                                           {"longest.hex", 0x80000000},
                                                           {"mixed.s19", 0},
                                                           {"longest.s37", 0x80000000}};
  for (const auto& [name, base] : kImages) {
    for (const std::uint32_t block_size : {0, 64, 256}) {
      HexSegments segments;
      ASSERT_EQ(reader_.LoadFile(Generated(name), segments, {block_size, 0xFF, true}),
                HexResult::Ok)
          << name;
      EXPECT_GT(segments.size(), 10u);
      EXPECT_TRUE(segments == ExpectedImage(base, std::max(block_size, 1u)))
          << name << " in blocks of " << block_size;
    }
  }
}

}  // namespace
}  // namespace norvalib::test
