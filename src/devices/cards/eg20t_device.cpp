#include "devices/cards/eg20t_device.hpp"

#include "base/process_clock.hpp"

namespace norvalib {

using namespace eg20t;

namespace {

/// A device that the system lists, but whose record or driver cannot be had.
constexpr Result kErrUnreachable = ErrDllFunctionMissing;
constexpr Millis kReceivePause = 1ms;

// An instruction is its code, the pins, the level to write, and the inputs that were read.
constexpr std::uint32_t kReadInputsInstruction = 0;
constexpr std::uint32_t kWriteOutputsInstruction = 1;

}  // namespace

Result CCanIntelEGT20T::OpenDriver() {
  if (const Result result = FindInterface(kCanInterface, can_path_); result != CanOk) return result;
  if (const Result result = FindInterface(kIoInterface, io_path_); result != CanOk) return result;
  StartConfigThread();
  SetNets(&NetData::NetAvailable, {1, 0, 0});
  SetNets(&NetData::NetPresent, {1, 0, 0});
  return CanOk;
}

Result CCanIntelEGT20T::FindInterface(const Guid& interface_class, std::string& path) {
  switch (Machine().FirstInterfacePath(interface_class, path)) {
    case InterfaceSearch::Found: return CanOk;
    case InterfaceSearch::NoDevice: return ErrDeviceNotReady;
    case InterfaceSearch::NoRecord: return kErrUnreachable;
    case InterfaceSearch::NoMemory: return ErrGeneral;
  }
  return ErrGeneral;
}

Result CCanIntelEGT20T::StartThreads() {
  // The drivers are exclusive, so whatever an earlier start has left open must go first.
  if (StopThreads() != CanOk) return ErrAccessFailed;
  if (const Result result = Start(); result != CanOk) {
    StopThreads();
    return result;
  }
  SetNets(&NetData::NetOnline, {1, 0, 0});
  SetNets(&NetData::NetReady, {1, 0, 0});
  return CanOk;
}

Result CCanIntelEGT20T::Start() {
  can_ = Machine().OpenDriver(can_path_, Sharing::Exclusive);
  if (can_) io_ = Machine().OpenDriver(io_path_, Sharing::Exclusive);
  if (!io_) return kErrUnreachable;

  const auto send = [this](Frames frames, const TxTake&) { Transmit(frames.front()); };
  const bool started = RunSequence(kStartSequence) && SetUpPins() &&
                       StartTransmitPump(transmit_thread_, {.channel = 0, .send = send}) &&
                       receive_thread_.Start([this] { ReceiveThread(); });
  return started ? CanOk : ErrAccessFailed;
}

Result CCanIntelEGT20T::StopThreads() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  // A thread that is stuck in the driver keeps it open.
  if (!StopAll({&transmit_thread_, &receive_thread_}, kThreadStopLimit)) return ErrGeneral;
  can_.reset();
  io_.reset();
  return CanOk;
}

Result CCanIntelEGT20T::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto code = BitrateCodeOf(baud);
  if (!code) return RefuseBaudrate(channel, ErrInvalidParameter);
  if (!can_) return RefuseBaudrate(channel, ErrAccessFailed);
  const auto input = ControlWords(*code);
  return RunSequence(BitrateSequence(input)) ? CanOk : ErrAccessFailed;
}

std::uint32_t CCanIntelEGT20T::GetDeviceTime() { return static_cast<std::uint32_t>(ProcessTime()); }

Result CCanIntelEGT20T::ExecuteInstruction(InstructionBlock& block) {
  const std::uint32_t pins = block[1] & kInputPins;
  if (block[0] == kWriteOutputsInstruction) {
    return ControlPins(Eg20tIoctlWriteOutputs, pins << kFirstOutputPin, block[2] != 0) ? CanOk
                                                                                       : ErrGeneral;
  }
  if (block[0] != kReadInputsInstruction) return ErrGeneral;
  const auto reply = ControlPins(Eg20tIoctlReadInputs, pins, false);
  if (!reply) return ErrGeneral;
  block[3] = ActiveInputs(*reply);
  return CanOk;
}

bool CCanIntelEGT20T::RunSequence(std::span<const Step> steps) {
  for (const Step& step : steps) {
    if (!can_->Control(step.code, step.input, {})) return false;
    if (step.pause > 0ms) Machine().Pause(step.pause);
  }
  return true;
}

bool CCanIntelEGT20T::SetUpPins() {
  return ControlPins(Eg20tIoctlConfigurePins, kInputPins, false) &&
         ControlPins(Eg20tIoctlConfigurePins, kOutputPins, true) &&
         ControlPins(Eg20tIoctlReadInputs, kInputPins | kOutputPins, false) &&
         ControlPins(Eg20tIoctlWriteOutputs, kOutputPins, true);
}

std::optional<Eg20tIoRequest> CCanIntelEGT20T::ControlPins(std::uint32_t code, std::uint32_t pins,
                                                           bool value) {
  Eg20tIoRequest reply{};
  if (!io_ || !io_->Control(code, IoRequest(pins, value), reply)) return std::nullopt;
  return reply;
}

// A frame that the driver refuses is not offered again; the missing echo tells its sender.
void CCanIntelEGT20T::Transmit(const CanMessage& frame) {
  if (can_->Control(Eg20tIoctlWriteFrame, EncodeFrame(frame), {})) {
    DistributeEcho(frame, 0, GetDeviceTime());
  } else {
    Eg20tFrame status{};
    can_->Control(Eg20tIoctlReadStatus, {}, status);
  }
}

void CCanIntelEGT20T::ReceiveThread() {
  receive_thread_.Pause(settling_time_);
  while (receive_thread_.Running()) {
    if (Eg20tFrame record{}; can_->Control(Eg20tIoctlReadFrame, {}, record)) {
      DistributeReceivedMessages(DecodeFrame(record, GetDeviceTime()), 0);
    } else {
      receive_thread_.Pause(kReceivePause);
    }
  }
}

}  // namespace norvalib
