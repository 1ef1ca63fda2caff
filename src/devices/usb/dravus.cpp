// Presence, stopping, and the two threads that watch over a device.

#include "devices/usb/dravus.hpp"

#include <cctype>

#include "base/driver_instances.hpp"
#include "base/text.hpp"
#include "base/wait.hpp"

namespace norvalib::usb {
namespace {

// Takes a device down and brings it back, and closes it once it is idle. The restart thread sleeps
// on restart_event_; when woken it stops the pipe threads, then repeats reopen and start until one
// works or it is asked to stop. The watchdog thread counts idle ticks and closes an unused device
// through the same StopThreads. life_mutex_ keeps these paths apart, and in_use_, activity_,
// close_request_ and the net flags carry the wishes of other threads to the watchdog. Commands to
// the device need the command threads running, whereas SendResetRequest drives the pipes itself
// once they have stopped.
constexpr std::uint64_t kTimerWrapTicks = 65'535;

constexpr Millis kPresenceLimit = 1900ms;
constexpr Millis kPresenceStep = 100ms;
constexpr Millis kPipeStopLimit = 5s;
constexpr Millis kPipeStopGrace = 500ms;
constexpr Millis kRestartStopLimit = 100s;
constexpr Millis kReopenPeriod = 200ms;
constexpr Millis kWatchdogTick = 100ms;
constexpr Millis kSoftResetTime = 5s;
constexpr Millis kHardResetTime = 7s;
constexpr Millis kPortCycleTime = 1s;

// The list is taken by value because the predicate lowers each text in place. The part is not
// converted, so an upper-case letter in it would never match.
std::size_t CountContaining(std::vector<std::string> texts, const std::string& lower_case_part) {
  return std::ranges::count_if(texts, [&](std::string& text) {
    for (char& letter : text) letter = std::tolower(static_cast<unsigned char>(letter));
    return text.find(lower_case_part) != text.npos;
  });
}

}  // namespace

// `product` and `generation` are kept as references and must outlive the object; `limits` is
// copied. The receive event's name carries no index, unlike the other two, so each object creates
// it under the same name.
cDRAVUS::cDRAVUS(DeviceContext& context, DeviceId index, const Generation& generation,
                 const Product& product, const DravusLimits& limits)
    : cHWC(context, index, DeviceType::Usb),
      product_(product),
      usb_(context.hardware, product.interface_class),
      synchronisers_{{{generation.tick_seconds, generation.wrap_seconds, true},
                      {generation.tick_seconds, generation.wrap_seconds, true}}},
      extends_time_(ReadSetting("HandleTimestampOverflowDravus") != 0),
      generation_(generation),
      limits_(limits),
      flasher_(FlasherOwner(), context.hardware, context.section.ServiceInfo),
      credits_(generation.in_flight_limit),
      timer_overflow_(kTimerWrapTicks * generation.time_units_per_tick),
      restart_event_(NamedEvent::Create(Format("USBRestartEvent%02u", index), ResetMode::Manual)),
      command_event_(NamedEvent::Create(Format("USBPipe16Event%02u", index), ResetMode::Manual)),
      receive_event_(NamedEvent::Create("VelmarokUSBInput64", ResetMode::Manual)) {}

// Runs inside the constructor's initialiser list, so output64_ and input64_ must stay declared
// before flasher_. The callbacks capture `this` and reach virtual methods, so they may be called
// only after construction.
CFlashDRAVUS::Owner cDRAVUS::FlasherOwner() {
  return {.output64 = output64_.pipe,
          .input64 = input64_.pipe,
          .reopen_usb_driver = [this] { return ReopenUsbDriver() == CanOk; },
          .reset_into_boot_loader = [this] { SendResetRequest(DravusResetRequest::Hard); },
          .application_answers = [this] { return Send({DravusCmdJumpToApplication}) == CanOk; }};
}

Result cDRAVUS::OpenDriver() {
  StartConfigThread();
  SetNets(&NetData::NetProbeOnDemand, product_.nets);
  SetNets(&NetData::NetAvailable, product_.nets);
  return CanOk;
}

Result cDRAVUS::CheckHardware() {
  if (!Machine().OsVersion().is_nt) return ErrGeneral;
  // Compares a count with a position: if the product's first index is 8, index 9 needs a count
  // above 1, so two devices must be plugged in. Which of them this object serves plays no part
  // here.
  return CountDevices() > DeviceIndex - product_.first ? CanOk : ErrDeviceNotReady;
}

std::size_t cDRAVUS::CountDevices() const {
  if (!Machine().OsVersion().is_nt) return 0;
  const std::string id = Format("vid_%04x&pid_%04x", product_.UsbVendorId, product_.UsbProductId);
  // The WinUSB list is consulted only when the family's own driver lists no match, and the two
  // counts are not added. %04x yields lower-case digits, as CountContaining needs.
  const std::size_t listed = CountContaining(DriverDeviceList(), id);
  if (listed > 0) return listed;
  return CountContaining(DriverInstances({"WinUSB"}).value_or(std::vector<std::string>()), id);
}

bool cDRAVUS::AwaitPresence() const {
  const auto decided = [this] { return Interrupted() || CountDevices() > 0; };
  // An interruption also ends the wait with true, so it has to be tested again to be told from a
  // device that has appeared.
  return WaitUntil(decided, kPresenceLimit, kPresenceStep) && !Interrupted();
}

bool cDRAVUS::Interrupted() const {
  return shutting_down_ || restart_thread_.State() == ThreadState::StopRequested;
}

bool cDRAVUS::BindPipes() {
  constexpr std::uint8_t kOutput64Endpoint = 0x02;
  constexpr std::uint8_t kInput64Endpoint = 0x82;
  // Resets the pipe even if the bind failed. The chain below stops at the first failure and leaves
  // the earlier pipes bound, for ClosePipes to release.
  const auto bind = [this](PipeState& state, std::uint8_t endpoint) {
    const bool bound = state.pipe.Bind(usb_, endpoint);
    state.pipe.Reset();
    return bound;
  };
  return bind(input16_, generation_.input16_endpoint) && bind(input64_, kInput64Endpoint) &&
         bind(output16_, generation_.output16_endpoint) && bind(output64_, kOutput64Endpoint);
}

void cDRAVUS::ClosePipes() {
  for (PipeState* state : {&output16_, &input16_, &output64_, &input64_}) state->pipe.Close();
}

void cDRAVUS::CloseUsb() {
  ClosePipes();
  usb_.Close();
}

Result cDRAVUS::ResetHardware() {
  credits_.Reset();
  return CanOk;
}

Result cDRAVUS::MarkActivity() {
  in_use_ = true;
  // `in_use_` lasts until ResetDeviceState, while `activity_` is used up by the watchdog's next
  // tick.
  activity_ = true;
  return CanOk;
}

Result cDRAVUS::StopThreads() {
  // The mutex is recursive, so a caller that already holds it may stop the threads too.
  const std::lock_guard lock(life_mutex_);
  SetNets(&NetData::NetReady, {0, 0, 0});
  for (Channel channel = 0; channel < kChannelCount; ++channel) WakeChannelHandles(channel);

  // Frames that are fetched from here on could no longer be sent.
  output64_thread_.RequestStop();
  // The stop command travels through the command threads, so it must go out before they are ended
  // below.
  if (output16_thread_.Running()) Send({DravusCmdStop});
  StopPipeThreads({{&input64_thread_, &input64_}, {&input16_thread_, &input16_}});
  StopPipeThreads({{&output64_thread_, &output64_}, {&output16_thread_, &output16_}});
  return CanOk;
}

void cDRAVUS::StopCommandThreads() {
  StopPipeThreads({{&output16_thread_, &output16_}, {&input16_thread_, &input16_}});
}

// A write has no time limit, so only an abort ends one that the device does not take.
void cDRAVUS::StopPipeThreads(std::initializer_list<std::pair<WorkerThread*, PipeState*>> threads) {
  // All are asked before the first is joined, so that they wind down together. The 5 s deadline is
  // shared: after it, each remaining thread still gets one join of 500 ms, and the method returns
  // whether or not that thread has ended.
  for (const auto& [thread, state] : threads) thread->RequestStop();
  const Deadline deadline(kPipeStopLimit);
  for (const auto& [thread, state] : threads) {
    while (!thread->Join(kPipeStopGrace) && !deadline.Passed()) state->pipe.Abort();
  }
}

void cDRAVUS::CloseDriver() {
  if (!restart_thread_.Running()) return;
  // Restart takes life_mutex_ for each attempt, so a caller that held it could keep the thread
  // from ending until the limit ran out.
  restart_thread_.Stop(kRestartStopLimit);
  SetNets(&NetData::NetBaudSet, {0, 0, 0});
}

/// Under ConfigLock alone, since it waits for the restart thread.
void cDRAVUS::TakeOffline() {
  // The restart thread goes first, or it could start the device again after StopThreads.
  CloseDriver();
  if (output16_thread_.Running()) Send({DravusCmdStop});
  StopThreads();
}

Result cDRAVUS::ShutdownDevice() {
  // Set before the lock is requested, so that waits which test Interrupted end early and the
  // watchdog leaves at its next tick.
  shutting_down_ = true;
  {
    const std::lock_guard config(ConfigLock);
    // Read before TakeOffline, which ends the restart thread and with it this evidence of a start.
    const bool was_started = restart_thread_.Running();
    TakeOffline();
    const std::lock_guard life(life_mutex_);
    if (was_started && CheckHardware() == CanOk) SendResetRequest(PreferredReset());
    CloseUsb();
  }
  // Outside the ConfigLock scope, because the watchdog takes that lock on each tick and an endless
  // wait under it would never finish.
  watchdog_.Stop(kForever);
  return CanOk;
}

DravusResetRequest cDRAVUS::PreferredReset() const {
  const bool soft = firmware_identifier_ >= kFirmwareWithSoftReset && !Settings().ResetDRAVUSHalvor;
  return soft ? DravusResetRequest::Soft : DravusResetRequest::Hard;
}

/// While the command threads do not run. True when the device has confirmed it.
bool cDRAVUS::SendResetRequest(DravusResetRequest request) const {
  constexpr Millis kLimit = 1500ms, kWriteLimit = 1s, kReadLimit = 100ms;
  const Deadline deadline(kLimit);
  const DravusCommand command = {static_cast<std::uint8_t>(request)};
  UsbStatus status = output16_.pipe.WriteOrReset(command, kWriteLimit);
  // Replies to other commands are read and skipped; the right one repeats the request's code in
  // its first byte. If the write uses up its whole second, 500 ms remain, enough for about five
  // reads that time out.
  while (!deadline.Passed() && Classify(status) != StatusClass::DeviceGone) {
    DravusReply reply{};
    status = input16_.pipe.ReadOrReset(reply, kReadLimit);
    if (status == UsbStatus::Ok && reply[0] == command[0]) return true;
  }
  return false;
}

std::uint8_t cDRAVUS::DravusOrderQuery() const {
  constexpr Millis kLimit = 100ms;
  constexpr int kReads = 3;
  if (output64_.pipe.Write(EncodeOrderQuery(), kLimit) != UsbStatus::Ok) return 0;
  // The first read that succeeds is taken as the answer. With the write, a silent device costs up
  // to about 400 ms.
  for (int read = 0; read < kReads; ++read) {
    if (Packet answer{}; input64_.pipe.Read(answer, kLimit).status == UsbStatus::Ok) {
      return DecodeOrderingValue(answer);
    }
  }
  return 0;
}

void cDRAVUS::StartWatchdog() {
  if (watchdog_.Running()) return;
  // A watchdog that has been asked to stop no longer counts as running but may still be finishing,
  // so it is joined before the thread is started again.
  watchdog_.Join(kThreadStopLimit);
  close_request_ = false;
  watchdog_.Start([this] { RunWatchdog(); });
}

void cDRAVUS::RunWatchdog() {
  // A setting of 2000 gives 21, so the device is closed on the 21st idle tick in a row, after
  // about 2.1 s. A setting of 0 gives 1, the first idle tick.
  const std::uint32_t limit = Settings().MaxIdleTimeDRAVUS / kWatchdogTick.count() + 1;
  for (std::uint32_t idle_ticks = 0; watchdog_.Pause(kWatchdogTick);) {
    const std::lock_guard lock(ConfigLock);
    if (shutting_down_) return;
    // The exchange stands first so that the flag is used up even while the device is in use. Use
    // also cancels a pending close request; activity alone only restarts the count.
    if (activity_.exchange(false) || in_use_) {
      idle_ticks = 0;
      if (in_use_) close_request_ = false;
    } else if (const bool ready = NetOf(0).NetReady != 0;
               !ready || ++idle_ticks >= limit || close_request_) {
      CloseIdleDevice(ready);
      // Still under the lock, so that the next start does not take this thread for a live one.
      watchdog_.RequestStop();
    }
  }
}

void cDRAVUS::CloseIdleDevice(bool with_usb_reset) {
  TakeOffline();
  const std::lock_guard lock(life_mutex_);
  if (with_usb_reset && NeedsIdleUsbReset() && CheckHardware() == CanOk) {
    const DravusResetRequest request = PreferredReset();
    SendResetRequest(request);
    // The device gets time to come back from its reset before the port is cycled. The pipes are
    // closed first, but usb_ must stay open for CyclePort.
    Machine().Pause(request == DravusResetRequest::Soft ? kSoftResetTime : kHardResetTime);
    ClosePipes();
    usb_.CyclePort();
    Machine().Pause(kPortCycleTime);
  }
  CloseUsb();
  // Last, because AwaitIdleClose takes the cleared flags as the sign that the device is closed.
  SetNets(&NetData::NetOnline, {0, 0, 0});
}

void cDRAVUS::ReleaseIfIdle(const cDRAVUS& caller) {
  if (this == &caller || !IsOnline() || in_use_ || !watchdog_.Running()) return;
  close_request_ = true;
  AwaitIdleClose(caller, kRestartStopLimit);
}

void cDRAVUS::AbandonIfIdle(const cDRAVUS& caller) {
  if (this == &caller || !NetOf(0).NetReady || in_use_) return;
  // The watchdog closes a device that is not ready at its next tick, and passes that state on so
  // that no USB reset is made.
  NetOf(0).NetReady = 0;
  AwaitIdleClose(caller, kThreadStopLimit);
}

void cDRAVUS::AwaitIdleClose(const cDRAVUS& caller, Millis limit) const {
  const auto over = [&] {
    return !IsOnline() || in_use_ || shutting_down_ || caller.Interrupted();
  };
  WaitUntil(over, limit, 10ms);
}

void cDRAVUS::RunRestartThread() {
  while (restart_thread_.Running()) {
    restart_event_.Wait(kForever);
    if (restart_thread_.Running()) Restart();
    // Reset only after Restart, so signals raised during it are dropped with the one that began
    // it.
    restart_event_.Reset();
  }
}

void cDRAVUS::Restart() {
  Log().LogTrigger(TriggerGroup::Hardware, LogDevice::Dravus, "Restart");
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    ReportNetError(channel, NetError::DeviceLost);
  }
  // The pipe threads are stopped before the frames are judged lost, and both come before Start.
  StopThreads();
  NoteFramesLost();
  do {
    const std::lock_guard lock(life_mutex_);
    // FlashDevice may have started it meanwhile.
    if (output64_thread_.Running()) return;
    // `continue` goes to the loop's condition, so a failed reopen also waits 200 ms. The lock is
    // released during that pause.
    if (ReopenUsbDriver() != CanOk) continue;
    const Result result = Start(true);
    if (result == CanOk) return;
    // Nothing would tell of the return of a device that has left again during its start.
    if (ProbeDevice() && !(result == ErrAccessFailed && device_gone_)) return;
  } while (restart_thread_.Pause(kReopenPeriod));
}

TransmitCredits::ChannelMap cDRAVUS::UsbChannelMap() const {
  TransmitCredits::ChannelMap map;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    map[channel] = LogicalToUsbChannel(channel);
  }
  return map;
}

/// Before the start that follows a loss or a flash clears the counts: what the device had not
/// consumed is gone.
std::array<bool, kChannelCount> cDRAVUS::NoteFramesLost() {
  std::array<bool, kChannelCount> lost{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    const auto usb_channel = LogicalToUsbChannel(channel);
    // Flags are only ever set here. A channel with no USB channel counts as not lost, and the &&
    // keeps the empty optional from being read.
    lost[channel] = usb_channel && credits_.MayHoldUnreported(channel, *usb_channel);
    if (lost[channel]) frames_lost_[channel] = true;
  }
  return lost;
}

void cDRAVUS::StartRestartThread() {
  // Interrupted also covers a thread that was asked to stop but has not ended. Resetting the event
  // keeps an old signal from causing a restart at once.
  if (restart_thread_.Running() || Interrupted()) return;
  Log().LogStatus(LogDevice::Dravus, "StartThreads Restart");
  restart_event_.Reset();
  restart_thread_.Start([this] { RunRestartThread(); }, restart_event_);
}

}  // namespace norvalib::usb
