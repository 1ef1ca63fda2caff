/*
 * Declares a device whose overrides mostly pass their name and arguments to Note, which joins them
 * into one line for the log and returns the scripted Result. A test steers it from outside through
 * Answer, Hold and the public atomics, and reads back what happened with TakeCalls and Sent.
 * Overrides with output parameters are defined in the source file, where they fill in fixed values
 * before they note the call.
 */
#pragma once

#include <condition_variable>
#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/hwc.hpp"

namespace norvalib::test {

/// A device without hardware that notes each operation, as "Name argument...", and answers as it is
/// told to. What it gives back are fixed values that a test can recognise. Thread-safe.
class ScriptedDevice final : public cHWC {
 public:
  ScriptedDevice(DeviceContext& context, DeviceId index, DeviceType type)
      : cHWC(context, index, type) {}

  /// From now on the operation gives this in place of CanOk.
  void Answer(const std::string& operation, Result result);

  /// Until Release, the operation blocks once it has been noted.
  void Hold(const std::string& operation);
  // Works by replacing the held name, which also wakes the waiting callers.
  void Release() { Hold(""); }

  /// The operations since the last time.
  std::vector<std::string> TakeCalls();

  /// The frames that have gone to the channel's bus.
  std::vector<CanMessage> Sent(Channel channel = 0);

  // Changes only what GetChannelCount reports; StartThreads still starts kChannelCount pumps. Like
  // the switches below it is atomic, because it is read without the mutex.
  std::atomic<std::uint32_t> channel_count{kChannelCount};
  // Each pump gets this as its ready test and reads it anew at every call.
  std::atomic<bool> transmits{true};
  // Whether transmitted frames come back through DistributeEcho. They are kept for Sent either
  // way.
  std::atomic<bool> echoes{true};
  /// Whether a bit rate answered with a failure counts as refused before the device was touched.
  std::atomic<bool> refuses_untouched{false};
  /// What GetUserBitTime gives, in seconds, by channel.
  std::array<std::atomic<double>, kChannelCount> user_bit_times{};
  using cHWC::HwFilterFlag;

  Result OpenDriver() override;
  Result StartThreads() override;
  Result StopThreads() override;
  Result ShutdownDevice() override;
  std::uint32_t GetChannelCount() override { return channel_count; }
  Result CheckHardware() override { return Note("CheckHardware"); }
  Result ResetHardware() override { return Note("ResetHardware"); }
  Result MarkActivity() override { return Note("MarkActivity"); }
  Result StopChannel(Channel channel) override { return Note("StopChannel", channel); }
  void CloseDriver() override { Note("CloseDriver"); }
  void ResetDeviceState() override { Note("ResetDeviceState"); }

  Result SetBaudrate(Channel channel, std::int32_t baud) override {
    const Result result = Note("SetBaudrate", channel, baud);
    // A failure goes through RefuseBaudrate only while refuses_untouched is set; otherwise the
    // scripted result is returned as it is. A result of CanOk is not affected by the switch.
    return result != CanOk && refuses_untouched ? RefuseBaudrate(channel, result) : result;
  }
  Result GetBitTiming(std::int32_t baud) override { return Note("GetBitTiming", baud); }
  double GetUserBitTime(Channel channel) override { return user_bit_times[channel]; }
  bool SetTxDelay(Channel channel, std::uint32_t delay) override {
    // The scripted Result shrinks to a bool here: an answer other than CanOk becomes false, and
    // which one it was is lost.
    return Note("SetTxDelay", channel, delay) == CanOk;
  }
  Result SetTxTimeout(Channel channel, std::uint32_t timeout) override {
    return Note("SetTxTimeout", channel, timeout);
  }
  Result Flush(Channel channel, std::uint32_t deadline) override {
    return Note("Flush", channel, deadline);
  }
  Result FlashDevice(const std::string& file) override { return Note("FlashDevice", file); }
  Result WriteEEPROM(std::uint32_t level, std::uint32_t address,
                     std::span<const std::uint8_t> data) override {
    // HexBytes turns the data into text, so a test can compare the written bytes within the one
    // logged line.
    return Note("WriteEEPROM", level, address, HexBytes(data));
  }
  Result EnableCanLevelHist(Channel channel, bool on) override {
    // The flag takes the number overload of Word and is logged as 1 or 0.
    return Note("EnableCanLevelHist", channel, on);
  }
  Result BlinkLED(std::uint32_t first, std::uint32_t second, std::uint32_t third) override {
    return Note("BlinkLED", first, second, third);
  }
  Result ApplyBridgeFilter(Channel channel) override {
    // Notes how many entries the channel's bridge filter has, not the entries themselves.
    return Note("ApplyBridgeFilter", channel, BridgeEntries(channel).size());
  }
  Result SetBaudrateLogging(std::uint32_t baud) override {
    return Note("SetBaudrateLogging", baud);
  }
  Result SetWlanParameter(const st_wlanconf& settings) override {
    // Only these two fields reach the log, so a test cannot tell from it what the others held.
    return Note("SetWlanParameter", TextIn(settings.key), settings.value_d);
  }
  Result SetLiveTraceFilter(const st_wififilter& filter) override {
    // Element 15 is the one that GetLiveTraceFilter fills in, so a filter that was read and set
    // again shows up here with its 7.
    return Note("SetLiveTraceFilter", filter.mode, filter.filter[15]);
  }
  Result SetLoggingConf(const st_wififilter& filter) override {
    return Note("SetLoggingConf", filter.mode, filter.filter[15]);
  }
  Result StartLogging(const std::string& name) override { return Note("StartLogging", name); }
  Result StopLogging() override { return Note("StopLogging"); }
  Result DeleteLogging(const std::string& name) override { return Note("DeleteLogging", name); }
  Result ReplayLogging(const std::string& name) override { return Note("ReplayLogging", name); }
  Result SetLoggingMarker() override { return Note("SetLoggingMarker"); }
  Result ReadEel() override { return Note("ReadEel"); }

  Result ExecuteInstruction(InstructionBlock& block) override;
  Result ReadEEPROM(std::uint32_t level, std::uint32_t address,
                    std::span<std::uint8_t> data) override;
  Result GetCanLevel(std::uint32_t mode, Channel channel, std::uint32_t value,
                     CanLevel& level) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;
  Result GetBaudrateLogging(std::uint32_t& baud) override;
  Result GetWlanParameter(st_wlanconf& settings) override;
  Result GetLiveTraceFilter(st_wififilter& filter) override;
  Result GetLoggingInformation(st_wifilogging& information) override;

 private:
  static std::string Word(const std::string& text) { return ' ' + text; }
  // Signed arguments are converted to 64 unsigned bits first: a baud of -1 is logged as
  // 18446744073709551615, while 500000 stays as it is.
  static std::string Word(std::uint64_t number) { return ' ' + std::to_string(number); }

  // The fold puts each argument after the name with a space before it: SetTxDelay with channel 1
  // and delay 20 is logged as "SetTxDelay 1 20". Without arguments the name stands alone. Perform
  // gets the bare name as well, so that answers and holds apply whatever the arguments are.
  template <class... Arguments>
  Result Note(const std::string& operation, const Arguments&... arguments) {
    return Perform(operation, (operation + ... + Word(arguments)));
  }
  Result Perform(const std::string& operation, std::string call);
  void Transmit(Frames frames, Channel channel);

  // Guards the members below it down to sent_. The pumps are started and stopped without it.
  std::mutex mutex_;
  std::condition_variable released_;
  // Keyed by the bare operation name. An answer is not used up by a call but stays until Answer
  // replaces it.
  std::map<std::string, Result> results_;
  std::string held_;
  // In the order in which the operations were entered, not the order in which they finished.
  std::vector<std::string> calls_;
  std::array<std::vector<CanMessage>, kChannelCount> sent_;
  // Declared last and so destroyed first, before the mutex and the frame lists that Transmit uses.
  // Keep it below them.
  std::array<WorkerThread, kChannelCount> pumps_;
};

}  // namespace norvalib::test
