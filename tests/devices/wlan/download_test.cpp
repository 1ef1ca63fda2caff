// The steps of the download, against the boot loader but without a socket.

#include <gmock/gmock.h>

#include "loader_provider.hpp"

namespace norvalib::test {
namespace {

class Download : public ::testing::Test, public LoaderProvider {
 protected:
  std::vector<std::size_t> TransferSizes() const {
    std::vector<std::size_t> sizes;
    for (const ByteList& request : loader.requests) {
      if (request[0] == 0x36) sizes.push_back(request.size() - 2);
    }
    return sizes;
  }

  CHIS_Download download{this};
};

TEST_F(Download, SendsTheWholeSequenceForTheChosenAreaOnly) {
  ASSERT_EQ(download.StartDownload(0, 2, 1), 0);
  EXPECT_THAT(loader.requests,
              ::testing::ElementsAre(Hex("10 03"), Hex("31 01 0203"), Hex("85 02"), Hex("28 01 01"),
                                     Hex("10 02"), Hex("27 11"), Hex("27 12 00000000"),
                                     Hex("2E F15A 130709 000000000000"), Hex("31 01 FF00 02 00C9"),
                                     Hex("34 00 44 80000000 00000003"), Hex("36 01 C0FFEE"),
                                     Hex("37"), Hex("31 01 0202 44 80000000 00000003"),
                                     Hex("31 01 FF01"), Hex("11 01")));
}

TEST_F(Download, EndsWithTheNumberOfTheStepThatFailed) {
  const struct {
    const char *request, *response;
    std::uint32_t step;
  } cases[] = {
      {"10 03", "50 03", 1},
      {"31 01 0203", "7F 31 22", 2},
      {"85", "C5 01", 3},
      {"28", "69 01", 4},
      {"10 02", "50 02 0032 01F4 00", 5},
      {"27 11", "67 11 0102", 6},
      {"27 12", "7F 27 35", 6},
      {"2E", "", 7},
      {"31 01 FF00 02 0064", "7F 31 72", 8},
      {"31 01 FF00 02 00C9", "7F 31 72", 8},
      {"34", "74 40 00000002", 9},
      {"34", "74 40 00000000", 9},
      {"36", "76 02", 9},
      {"37", "7F 37 24", 9},
      {"31 01 0202 44 0007B000", "71 01 0202 01", 9},
      {"31 01 FF01", "71 01 FF01 01", 10},
      {"11", "", 11},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.request);
    loader = {};
    spoiled = Hex(failure.request);
    wrong_response = Hex(failure.response);
    EXPECT_EQ(download.StartDownload(1, 1, 1), failure.step);
    EXPECT_FALSE(loader.restarted);
  }
}

TEST_F(Download, CutsBlocksToWhatTheDeviceAndAMessageTake) {
  image.resize(1000);
  ASSERT_EQ(download.StartDownload(1, 0, 0), 0);
  EXPECT_THAT(TransferSizes(), ::testing::ElementsAre(256, 256, 256, 232));

  loader = {};
  loader.max_block_length = 0xFFFFFFFF;
  image.resize(5000);
  ASSERT_EQ(download.StartDownload(1, 0, 0), 0);
  EXPECT_THAT(TransferSizes(), ::testing::ElementsAre(4098, 902));
}

}  // namespace
}  // namespace norvalib::test
