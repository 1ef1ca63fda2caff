#include "sim/scripted_device.hpp"

#include <numeric>
#include <utility>

namespace norvalib::test {

void ScriptedDevice::Answer(const std::string& operation, Result result) {
  const std::lock_guard lock(mutex_);
  results_[operation] = result;
}

// One operation at most is held: a new name replaces the old one, and the wake-up lets callers
// waiting under the old name go on.
void ScriptedDevice::Hold(const std::string& operation) {
  const std::lock_guard lock(mutex_);
  held_ = operation;
  released_.notify_all();
}

std::vector<std::string> ScriptedDevice::TakeCalls() {
  const std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<CanMessage> ScriptedDevice::Sent(Channel channel) {
  const std::lock_guard lock(mutex_);
  return sent_[channel];
}

Result ScriptedDevice::Perform(const std::string& operation, std::string call) {
  std::unique_lock lock(mutex_);
  calls_.push_back(std::move(call));
  // The call is already logged here, so a test can see that a held operation was entered. Waiting
  // gives up the mutex, which lets Hold in, and an answer set during the hold still counts.
  released_.wait(lock, [&] { return held_ != operation; });
  return results_[operation];
}

Result ScriptedDevice::OpenDriver() {
  StartConfigThread();
  SetNets(&NetData::NetOpenPermit, {1, 1, 1});
  return CanOk;
}

Result ScriptedDevice::StartThreads() {
  // A scripted failure returns before a pump is started or a net goes online.
  if (const Result result = Note("StartThreads"); result != CanOk) return result;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    StartTransmitPump(
        pumps_[channel],
        {.channel = channel,
         .batch = 64,
         .ready = [this] { return transmits.load(); },
         .send = [this, channel](Frames frames, const TxTake&) { Transmit(frames, channel); }});
  }
  SetNets(&NetData::NetOnline, {1, 1, 1});
  SetNets(&NetData::NetReady, {1, 1, 1});
  return CanOk;
}

Result ScriptedDevice::StopThreads() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  StopAll({&pumps_[0], &pumps_[1], &pumps_[2]}, kForever);
  // Noted last, so a hold or failure scripted for StopThreads takes effect after StopAll has
  // returned.
  return Note("StopThreads");
}

Result ScriptedDevice::ShutdownDevice() {
  // Lifts a hold, so that a thread blocked in Perform can return.
  Release();
  return CanOk;
}

void ScriptedDevice::Transmit(Frames frames, Channel channel) {
  // Read before the frames are stored: a test that sees them in Sent and then changes the switch
  // does not affect this batch.
  const bool echoed = echoes;
  {
    // The lock ends before the echoes go out. The mutex is not recursive, so a path from
    // DistributeEcho back to Note would otherwise deadlock.
    const std::lock_guard lock(mutex_);
    sent_[channel].insert(sent_[channel].end(), frames.begin(), frames.end());
  }
  if (!echoed) return;
  for (const CanMessage& frame : frames) DistributeEcho(frame, channel, 0);
}

Result ScriptedDevice::ExecuteInstruction(InstructionBlock& block) {
  block.back() = block.front() + 1;
  return Note("ExecuteInstruction", block[0], block[1], block[2], block[3]);
}

Result ScriptedDevice::ReadEEPROM(std::uint32_t level, std::uint32_t address,
                                  std::span<std::uint8_t> data) {
  // Three bytes read give 1, 2, 3. They are filled in before the note, thus also when the scripted
  // answer is a failure.
  std::iota(data.begin(), data.end(), 1);
  return Note("ReadEEPROM", level, address, data.size());
}

Result ScriptedDevice::GetCanLevel(std::uint32_t mode, Channel channel, std::uint32_t value,
                                   CanLevel& level) {
  level = {3.5, 1.5};
  return Note("GetCanLevel", mode, channel, value);
}

Result ScriptedDevice::GetHWSerialNumber(SerialNumber& serial) {
  serial = {12, 34};
  return Note("GetHWSerialNumber");
}

Result ScriptedDevice::GetBaudrateLogging(std::uint32_t& baud) {
  baud = 5;
  return Note("GetBaudrateLogging");
}

Result ScriptedDevice::GetWlanParameter(st_wlanconf& settings) {
  settings.value_d = 6;
  return Note("GetWlanParameter");
}

Result ScriptedDevice::GetLiveTraceFilter(st_wififilter& filter) {
  filter.filter[15] = 7;
  return Note("GetLiveTraceFilter");
}

Result ScriptedDevice::GetLoggingInformation(st_wifilogging& information) {
  information.entries[24].value = 8;
  return Note("GetLoggingInformation");
}

}  // namespace norvalib::test
