#pragma once

#include <string>

#include "devices/adapters/j2534_protocol.hpp"

namespace norvalib::j2534 {

/// An interface that the library has opened, with its management channel. Its end closes it. Not
/// thread-safe; every operation may block.
class Interface {
 public:
  Interface(const PassThruDll& library, Word device, std::string name)
      : library_(library), device_(device), name_(std::move(name)) {}
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  ~Interface() { library_.Close(device_); }

  const std::string& Name() const { return name_; }

  /// The version is 0 on failure.
  Status ReadFirmwareVersion(Word& version) const;

  std::optional<Connection> ConnectCan(Word protocol, Word bit_rate) const;
  bool PassAllFrames(Connection connection, Word protocol) const;

  std::optional<Word> SerialNumber();
  std::optional<Payload> Instruct(const Payload& instruction);

 private:
  std::optional<Connection> Connect(Word protocol, Word flags, Word bit_rate) const;

  /// Sends the request and replaces it by its answer. Blocks up to twice the answer timeout when
  /// the last request was not answered in time.
  bool Exchange(Message& message);
  bool ReadAnswer(Message& message, Word timeout) const;
  void DiscardLateAnswers();

  const PassThruDll& library_;
  const Word device_;
  const std::string name_;
  std::optional<Connection> management_;
  std::optional<Word> serial_number_;
  /// The last request was sent, and its answer had not come when the read gave up.
  bool answer_owed_ = false;
};

}  // namespace norvalib::j2534
