// A flash download over UDS (ISO 14229), for a device with three areas of firmware.
#pragma once

#include <norvalib/exported_class.hpp>

#include <cstdint>

enum : std::uint32_t { HisOk = 0, HisFailed = 12 };

/// What a download needs: the transport, the key and the images.
class NORVALIB_CLASS CHIS_Interface {
 public:
  CHIS_Interface();
  CHIS_Interface(const CHIS_Interface& other);
  CHIS_Interface& operator=(const CHIS_Interface& other);

  /// Not virtual.
  ~CHIS_Interface();

  /// HisOk or HisFailed.
  virtual std::uint32_t SendRequest(const std::uint8_t* request, std::uint32_t length) = 0;

  /// Blocks for the final response. `length` is the room, then the size. HisOk or HisFailed.
  virtual std::uint32_t ReceiveResponse(std::uint8_t* buffer, std::uint32_t& length) = 0;

  /// Four bytes from four bytes.
  virtual void CalculateKey(std::uint8_t* key, const std::uint8_t* seed) = 0;

  /// `length` is the room, then the size.
  virtual void GetFingerprint(std::uint8_t* buffer, std::uint32_t& length) = 0;

  virtual std::uint16_t GetAppBlockId() = 0;
  virtual std::uint32_t GetAppSegmentCount() = 0;
  virtual std::uint8_t* GetAppSegmentData(std::uint32_t index) = 0;
  virtual std::uint32_t GetAppSegmentAddress(std::uint32_t index) = 0;
  virtual std::uint32_t GetAppSegmentLength(std::uint32_t index) = 0;

  virtual std::uint16_t GetParaBlockId() = 0;
  virtual std::uint32_t GetParaSegmentCount() = 0;
  virtual std::uint8_t* GetParaSegmentData(std::uint32_t index) = 0;
  virtual std::uint32_t GetParaSegmentAddress(std::uint32_t index) = 0;
  virtual std::uint32_t GetParaSegmentLength(std::uint32_t index) = 0;

  virtual std::uint16_t GetWebBlockId() = 0;
  virtual std::uint32_t GetWebSegmentCount() = 0;
  virtual std::uint8_t* GetWebSegmentData(std::uint32_t index) = 0;
  virtual std::uint32_t GetWebSegmentAddress(std::uint32_t index) = 0;
  virtual std::uint32_t GetWebSegmentLength(std::uint32_t index) = 0;
};

/// The steps of a download. Each blocks for its response and gives HisOk or HisFailed.
class NORVALIB_CLASS CHIS_Download {
 public:
  /// The provider must outlive this object.
  explicit CHIS_Download(CHIS_Interface* provider);
  ~CHIS_Download();

  /// Runs all steps, for each area whose argument is 1. Gives 0, or the number of the step that
  /// failed, as shown below.
  std::uint32_t StartDownload(int application, int parameter, int webserver);

  std::uint32_t fn_StartDiagnosticMode();   ///< 1
  std::uint32_t fn_CheckPreCondition();     ///< 2
  std::uint32_t fn_DisableFaultMem();       ///< 3
  std::uint32_t fn_DisableNormalComm();     ///< 4
  std::uint32_t fn_StartProgrammingMode();  ///< 5
  std::uint32_t fn_Authentification();      ///< 6
  std::uint32_t fn_Fingerprint();           ///< 7
  std::uint32_t fn_EraseFlashMemApp();      ///< 8
  std::uint32_t fn_EraseFlashMemPara();     ///< 8
  std::uint32_t fn_EraseFlashMemWeb();      ///< 8
  std::uint32_t fn_ProgNewApplication();    ///< 9
  std::uint32_t fn_ProgNewParameter();      ///< 9
  std::uint32_t fn_ProgNewWeb();            ///< 9
  std::uint32_t fn_CheckDependencies();     ///< 10
  std::uint32_t fn_ECUReset();              ///< 11. Awaits no response.

  /// `max_chunk` receives the most data bytes for one TransferData, from 1 to 4098.
  std::uint32_t RequestDownload(std::uint32_t address, std::uint32_t size,
                                std::uint32_t* max_chunk);

  /// The `length` data bytes lie behind two free bytes, which this fills in.
  std::uint32_t TransferData(std::uint8_t* buffer, std::uint32_t length, std::uint32_t counter);
  std::uint32_t RequestTransferExit();

  /// Has the device check that range of its memory.
  std::uint32_t RoutineControl(std::uint32_t start, std::uint32_t length);

  /// Leaves the whole response in the buffer. `length` is the room, then the size.
  std::uint32_t fn_ReadDataByIdentifier(std::uint8_t high, std::uint8_t low, std::uint8_t* buffer,
                                        std::uint32_t& length);
  std::uint32_t fn_WriteDataByIdentifier(std::uint8_t high, std::uint8_t low,
                                         const std::uint8_t* data, std::uint32_t length);

  /// The value with its bytes reversed.
  std::uint32_t GetMotoValueLong(std::uint32_t value);
  std::uint16_t GetMotoValueShort(std::uint16_t value);

 private:
  CHIS_Interface* provider_;
};
