// What the registry, files, libraries, processes and hardware promise on both targets.

#include "support/machine_test.hpp"

#include <map>

#include "platform/compiler.hpp"
#include "platform/encoding.hpp"
#include "platform/file.hpp"
#include "platform/hardware.hpp"
#include "platform/module.hpp"
#include "platform/shared_library.hpp"
#include "support/child_process.hpp"

namespace norvalib::test {
namespace {

using ::testing::UnorderedElementsAre;
using Platform = MachineTest;

const std::string kKey = "SOFTWARE\\PlatformTest";

TEST_F(Platform, RegistryValuesKeepTheirTypeAndIgnoreCase) {
  EXPECT_FALSE(RegKey::Open(kKey, RegKey::Access::Write).SetDword("Number", 1));
  EXPECT_FALSE(RegKey::Open(kKey));

  const RegKey key = MakeKey(kKey);
  EXPECT_TRUE(key.SetDword("Number", 1));
  EXPECT_TRUE(key.SetDword("NUMBER", 0xFFFFFFFF));
  EXPECT_TRUE(key.SetString("NumberText", "123"));
  EXPECT_TRUE(key.SetString("C:\\a=b\\app.exe", " a \"b\" \\"));
  EXPECT_TRUE(key.SetString("Longest", std::string(1023, 'x')));
  EXPECT_TRUE(key.SetString("TooLong", std::string(1024, 'x')));

  const RegKey reader = RegKey::Open("software\\platformtest");
  EXPECT_FALSE(reader.SetDword("Number", 2));
  EXPECT_EQ(reader.QueryDword("number"), 0xFFFFFFFF);
  EXPECT_EQ(reader.QueryString("Number"), std::nullopt);
  EXPECT_EQ(reader.QueryString("NumberText"), "123");
  EXPECT_EQ(reader.QueryDword("NumberText"), std::nullopt);
  EXPECT_EQ(reader.QueryString("C:\\a=b\\app.exe"), " a \"b\" \\");
  EXPECT_EQ(reader.QueryString("Longest"), std::string(1023, 'x'));
  EXPECT_EQ(reader.QueryString("TooLong"), std::nullopt);
  EXPECT_EQ(reader.QueryDword("Missing"), std::nullopt);

  for (const char* below : {"\\A\\Deep", "\\A\\Deeper", "\\B", "Sibling"}) MakeKey(kKey + below);
  EXPECT_EQ(reader.EnumKey(0), "A");
  EXPECT_EQ(reader.EnumKey(1), "B");
  EXPECT_EQ(reader.EnumKey(2), std::nullopt);
}

constexpr std::uint32_t kValuesPerWriter = 40;

const Role kWriter("writer", [](const Arguments& prefix) {
  const RegKey key = RegKey::Create(kKey);
  for (std::uint32_t i = 0; i < kValuesPerWriter; ++i)
    key.SetDword(prefix[0] + std::to_string(i), i);
});

TEST_F(Platform, ProcessesThatWriteTheRegistryTogetherLoseNoValue) {
  const RegKey key = MakeKey(kKey);
  ChildProcess first(kWriter, {"a"}), second(kWriter, {"b"});
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  for (std::uint32_t i = 0; i < kValuesPerWriter; ++i) {
    EXPECT_EQ(key.QueryDword("a" + std::to_string(i)), i);
    EXPECT_EQ(key.QueryDword("b" + std::to_string(i)), i);
  }
}

TEST_F(Platform, IniFilesAreReadAsWindowsReadsThem) {
  PutFile("a.ini",
          "[Other]\r\nName=wrong\r\n[Device]\r\n;Name=comment\r\nNameToo=wrong\r\n"
          "  Name = two words \r\nName=later\r\nQuoted=\" q \"\r\nSingle='s'\r\n"
          "Zero=0\r\nMinus=-5\r\nHex=0x1F\r\nTail=12 ; why\r\nWord=off\r\nEmpty=\r\n");
  const std::string file = InstallFolder() + "a.ini";
  for (const auto& [key, text] : std::map<const char*, std::string>{
           {"name", "two words"}, {"Quoted", " q "}, {"Single", "s"}, {"Missing", ""}}) {
    EXPECT_EQ(ReadIniString(file, "DEVICE", key), text) << key;
  }
  for (const auto& [key, number] : std::map<const char*, int>{{"Zero", 0},
                                                              {"Minus", -5},
                                                              {"Hex", 31},
                                                              {"Tail", 12},
                                                              {"Word", 0},
                                                              {"Empty", 7},
                                                              {"Missing", 7}}) {
    EXPECT_EQ(ReadIniInteger(file, "Device", key, 7), number) << key;
  }
  EXPECT_EQ(ReadIniInteger(InstallFolder() + "missing.ini", "Device", "Zero", 7), 7);
}

TEST_F(Platform, FilesKeepTheirBytesAndCanBeReadWhileTheyAreWritten) {
  EXPECT_FALSE(File::Open("sub\\file", File::Mode::Replace));
  EXPECT_TRUE(MakeFolder("sub\\") && MakeFolder("sub") && MakeFolder("sub\\deeper"));
  EXPECT_FALSE(File::Open("sub", File::Mode::Read));
  PutFile("sub\\file", "the old contents, which are longer");
  {
    File file = File::Open(AbsolutePath(u"sub\\file"), File::Mode::Replace);
    EXPECT_TRUE(file.Write("a\n\x1A"
                           "bcdef") &&
                file.Seek(3) && file.Write("B"));
    EXPECT_EQ(FileBytes("sub/file"),
              "a\n\x1A"
              "Bcdef");
    EXPECT_TRUE(file.Truncate(5) && file.Write("!"));
    EXPECT_EQ(file.Size(), 6u);
  }
  EXPECT_TRUE(File::Open("sub\\file", File::Mode::Append).Write("?"));
  EXPECT_FALSE(File::Open("sub\\file", File::Mode::Read).Write("no"));
  EXPECT_EQ(FileBytes("sub\\file"),
            "a\n\x1A"
            "Bc!?");

  EXPECT_THAT(ListFiles("sub\\"), UnorderedElementsAre("file"));
  EXPECT_GT(FreeDiskSpace("sub\\"), 0u);
  EXPECT_EQ(FreeDiskSpace("missing\\"), std::nullopt);
  EXPECT_TRUE(RemoveFile("sub\\file"));
  EXPECT_THAT(ListFiles("sub"), UnorderedElementsAre());
}

TEST_F(Platform, TextSurvivesItsEncodings) {
  const std::string narrow = kOnWindows ? "Gr\xFC\xDF \x80" : "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC";
  EXPECT_EQ(ToUtf16(narrow), u"Gr\u00FC\u00DF \u20AC");
  EXPECT_EQ(ToNarrow(u"Gr\u00FC\u00DF \u20AC"), narrow);
  EXPECT_EQ(ToUtf16(L"a\U0001F697"), u"a\U0001F697");
  EXPECT_EQ(ToWide(u"a\U0001F697"), L"a\U0001F697");
  EXPECT_EQ(ToNarrow(std::u16string{u'a', 0xD800, u'b', 0xD800}), "a?b?");
  EXPECT_EQ(ToNarrow(ToUtf16("")), "");
}

TEST_F(Platform, ALibraryIsFoundBesideTheProgramAndGoesWithItsLastHolder) {
  using Add = std::int32_t NORVALIB_STDCALL(std::int32_t);
  EXPECT_FALSE(SharedLibrary::Load("Missing.dll").Find<Add>("Add"));
  EXPECT_FALSE(SharedLibrary::Load(InstallFolder() + "Counter.dll"));
  {
    const auto library = SharedLibrary::Load("Counter.DLL");
    ASSERT_TRUE(library);
    EXPECT_FALSE(library.Find<Add>("Subtract"));
    EXPECT_EQ(SharedLibrary::Load(FolderOf(ExecutablePath()) + "Counter.dll").Find<Add>("Add")(2),
              2);
    EXPECT_EQ(library.Find<Add>("Add")(3), 5);
  }
  EXPECT_EQ(SharedLibrary::Load("Counter").Find<Add>("Add")(1), 1);
}

const Role kSleeper("sleeper", [](const Arguments& start) {
  EXPECT_GT(PerformanceCounter(), std::stoull(start[0]));
  if (!::testing::Test::HasFailure()) Announce("running");
  SleepFor(kPatience);
});

TEST_F(Platform, AnotherProcessSharesTheClockAndIsAliveUntilItEnds) {
  constexpr std::uint32_t kIdleClass = 0x40;
  ChildProcess child(kSleeper, {std::to_string(PerformanceCounter())});
  ASSERT_TRUE(AwaitMark("running"));
  const ProcessWatch watch(child.Id());
  EXPECT_TRUE(IsProcessAlive(child.Id()));
  EXPECT_TRUE(watch.IsAlive());
  EXPECT_TRUE(SetProcessPriority(child.Id(), kIdleClass));
  EXPECT_EQ(GetProcessPriority(child.Id()), kIdleClass);
  SetProcessPriority(child.Id(), 0x20);

  KillProcess(child.Id());
  EXPECT_TRUE(Eventually([&] { return !IsProcessAlive(child.Id()); })) << "not yet waited for";
  EXPECT_FALSE(watch.IsAlive());
  child.Wait();
  EXPECT_FALSE(watch.IsAlive());
  EXPECT_FALSE(ProcessWatch().IsAlive());
  for (const ProcessId nobody : {ProcessId{0}, kNoProcess}) {
    EXPECT_FALSE(IsProcessAlive(nobody));
    EXPECT_FALSE(ProcessWatch(nobody).IsAlive());
    EXPECT_EQ(GetProcessPriority(nobody), std::nullopt);
    EXPECT_FALSE(SetProcessPriority(nobody, kIdleClass));
  }
  EXPECT_EQ(StartDetachedProgram(InstallFolder() + "missing"), std::nullopt);
}

TEST_F(Platform, TheRealHardwareFindsNothingThatIsNotThere) {
  Hardware& hardware = RealHardware();
  EXPECT_EQ(hardware.OpenDriver("\\\\.\\NoSuchDriver", Sharing::Shared), nullptr);
  EXPECT_EQ(hardware.OpenWindow(0, 16), nullptr);
  EXPECT_FALSE(hardware.IsUsbDevicePresent("VID_FFFF&PID_FFFF"));
  EXPECT_TRUE(hardware.DeviceInterfacePaths({1, 2, 3, {4}}).empty());
  std::string path;
  EXPECT_EQ(hardware.FirstInterfacePath({1, 2, 3, {4}}, path), InterfaceSearch::NoDevice);
  ASSERT_TRUE(hardware.OsVersion().is_nt);
  hardware.WritePort(0x300, 0);
  EXPECT_EQ(hardware.ReadPort(0x300), 0xFF);
}

}  // namespace
}  // namespace norvalib::test
