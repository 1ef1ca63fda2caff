#pragma once

#include <norvalib/norvalib.h>

#include <norvalib/doip_records.hpp>
#include <norvalib/exported_class.hpp>

class CHIS_Download;

namespace norvalib::wlan {
struct ClientSetup;
struct ClientState;
}  // namespace norvalib::wlan

/// The room that CDoIPClient::Discover needs.
enum : std::uint32_t { DoipMaxEntities = 511 };

/// The results of RecvDiagnosticResponse.
enum : std::uint32_t { DoipNothing = 0, DoipMessage = 1, DoipNegativeAck = 3 };

/// The bits of GetStatus. All but the first are reported once. After DoipFrameLost, the next CAN
/// record read has the info bit 0x20.
enum : std::uint32_t {
  DoipLinkLost = 0x1,
  DoipReconnected = 0x2,
  DoipDeviceStatusChanged = 0x4,
  DoipFrameLost = 0x8,  ///< A frame of the device's was lost, and could not be had again.
};

/// The link to one AERILYN device: DoIP (ISO 13400) over UDP, and within it a reliable channel for
/// CAN frames and commands, which a thread of the client's runs while it is connected.
///
/// One thread at a time may connect, disconnect and give commands; the members for CAN traffic are
/// for any thread. IPv4 addresses are in network byte order. On Windows the program must have
/// called WSAStartup.
class NORVALIB_CLASS CDoIPClient {
 public:
  /// Reads the three firmware images. `download_flag`, unless null, is 1 while they are flashed.
  CDoIPClient(const char* application_image, const char* parameter_image,
              const char* webserver_image, int* download_flag);

  /// For the library itself.
  explicit CDoIPClient(const norvalib::wlan::ClientSetup& setup);

  CDoIPClient(const CDoIPClient&) = delete;
  CDoIPClient& operator=(const CDoIPClient&) = delete;
  virtual ~CDoIPClient();

  // ---- Finding and connecting ----

  /// Broadcasts on every local network, for about 0.4 s each, and stores the devices that answer
  /// from `entities[count]` on, until `count` is DoipMaxEntities. Always false: the count tells.
  static bool Discover(DO_IP_ENTITY* entities, std::uint32_t& count);

  /// Whether the device says that it is ready. Blocks for up to 0.5 s.
  bool CheckDiagnosticPower(std::uint32_t device_ip, std::uint32_t local_ip);

  /// True at once when connected. Otherwise it also flashes each area of the device whose version
  /// differs from the image's, which can take minutes. Fails unless all three images were read.
  bool Connect(std::uint32_t device_ip, std::uint32_t local_ip, std::uint16_t tester_address,
               std::uint16_t device_address);

  /// Drops the CAN frames that wait in either direction, but not the replayed ones.
  void Disconnect();
  bool IsConnected();

  /// The application's version, a byte for each field: "1.2" gives 0x01020000.
  std::uint32_t FirmwareVersion();

  // ---- Diagnostic messages ----

  /// At most 4100 bytes. With `inner` 1 they are a frame of the reliable channel.
  bool SendDiagnosticRequest(const std::uint8_t* data, std::uint32_t length, int inner);

  /// Blocks for one datagram. `length` is the room, then the size; a longer message is cut.
  std::uint32_t RecvDiagnosticResponse(std::uint8_t* buffer, std::uint32_t& length,
                                       std::uint32_t timeout);

  // ---- CAN traffic ----

  /// Queues a frame. The writer is to pause while IsTxBufferOk is false.
  void WriteBuffer(const __SELVARA_CAN* record);
  bool IsTxBufferOk();

  /// Sends what is queued now, not at the thread's next turn. Always true.
  bool InitiateTransmit();

  /// The oldest received frame, and the oldest one replayed from a log. False when there is none.
  bool ReadBuffer(__SELVARA_CAN* record);
  bool ReadLogBuffer(__SELVARA_CAN* record);

  /// On Windows, the HANDLE of an auto-reset event that is set when there is more to read.
  void* ReceiveHandle();

  void GetStatus(std::uint32_t& status);

  // ---- Commands. Each blocks for up to 1 s; the `can` ones give CanOk or ErrGeneral. ----

  /// Stops the device's CAN controller and starts it with that bit timing.
  bool InitBaud(const __SELVARA_INIT_REQ* request);

  /// These two block for up to 0.1 s, and are always true.
  bool StopCommand();
  bool ResetCommand();

  /// A length above 128 is taken as 128.
  bool ReadEEPROM(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
  bool WriteEEPROM(std::uint32_t address, std::uint32_t length, const std::uint8_t* data);

  std::int32_t canSetBaudrateLogging(const __SELVARA_SET_CAN_PARAMETER_REQ* request);
  std::int32_t canGetBaudrateLogging(__SELVARA_GET_CAN_PARAMETER_RES* answer);
  std::int32_t canSetWlanParameter(const st_wlanconf* settings);
  std::int32_t canGetWlanParameter(st_wlanconf* settings);
  std::int32_t canSetLiveTraceFilter(const st_wififilter* filter);
  std::int32_t canGetLiveTraceFilter(st_wififilter* filter);
  std::int32_t canGetLoggingInformation(st_wifilogging* information);
  std::int32_t canSetLoggingConf(const st_wififilter* filter);

  /// Ten characters of a name count. Starting blocks for up to 5 s.
  std::int32_t canStartLogging(const char* name);
  std::int32_t canStopLogging();
  std::int32_t canDeleteLogging(const char* name);
  std::int32_t canReplayLogging(const char* name);
  std::int32_t canSetLoggingMarker();

  /// The body of the client's thread. Gives 0 once the client is not connected.
  static std::uint32_t th_DoipCommunication(void* client);

 protected:
  /// Unless `reconnect_only` is 1, also updates the firmware and starts the thread.
  bool RoutingActivation(int reconnect_only);

  /// Tries at least once, and again until `timeout` ms have passed.
  bool ReconnectToDevice(std::uint32_t timeout);

  bool CheckForApplicationDownload();

  /// 1 for each area that is out of date, and in `boot` when the device must be restarted first.
  bool GetAppAndVersionInfo(CHIS_Download* download, int& application, int& parameter,
                            int& webserver, int& boot);

  // The reliable channel, for its thread. A frame starts behind the prefix FF FF.

  void fn_DoipCommunication();
  bool IsFrameInOrder(const std::uint8_t* frame, std::uint32_t length);
  void HandleReceivedFrame(const std::uint8_t* frame, std::uint32_t length);
  void HandleFrameOutOfOrder(const std::uint8_t* frame, std::uint32_t length);

  /// Handles the stored frame whose turn has come. False when there is none.
  bool HandleMessageList();

  void HandleCANReceiveFrame(const std::uint8_t* frame, std::uint32_t length);
  void HandleLogReceiveFrame(const std::uint8_t* frame, std::uint32_t length);

  /// The next frame to send or, with `resend` 1, the one that is unanswered. These two need a
  /// buffer of 528 bytes, and give false when there is nothing to send.
  bool GetTransmitMessage(std::uint8_t* buffer, std::uint32_t& length, int resend);
  bool GetCANTXData(std::uint8_t* buffer, std::uint32_t& length);

 private:
  bool AwaitRestart(std::uint32_t pause);
  void HandleMessage(const std::uint8_t* message, std::uint32_t length);
  void HandleLostRouting();
  bool SendDataFrame(int resend);
  void SendWhatIsDue();
  void RequestRetransmit();

  norvalib::wlan::ClientState* const state_;
};
