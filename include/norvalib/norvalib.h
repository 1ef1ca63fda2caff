/* NORVALIB: one interface to CAN-bus hardware of many kinds. C99 or C++.
 *
 * Every function may be called from any thread. Unless its comment says otherwise it returns CanOk
 * or a negative result code, and these hold throughout:
 *
 * - The first call attaches the process to the service, and brings the service up if need be. When
 *   that fails the result is ErrInvalidHandle for a function that takes a handle, or the code given
 *   as "Unattached". See setApplicationFlags for how to learn the reason instead.
 * - ErrInvalidHandle: the handle is not open or, except for the filter, time-out and EEPROM-access
 *   settings, belongs to another process.
 * - ErrInvalidParameter: a pointer is null or a value is out of range.
 * - A function marked "Command" is carried out by the service, one at a time for the whole machine.
 *   It gives ErrMutexTimeout when its turn does not come within 10 s, CmdPending when the device
 *   does not answer within 10 s, and otherwise the device's result: ErrGeneral if it cannot do it.
 */
#ifndef NORVALIB_NORVALIB_H
#define NORVALIB_NORVALIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define NORVALIB_EXPORT
#define NORVALIB_CALL __stdcall
#else
#define NORVALIB_EXPORT __attribute__((visibility("default")))
#define NORVALIB_CALL
#endif
#define NORVALIB_API NORVALIB_EXPORT int32_t NORVALIB_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---------------------------------------------------------------------------- */

enum {
  CanOk = 0,
  ErrNoMessage = -1,             /* Nothing was received. */
  ErrTxTimeout = -2,             /* No room to queue, or no acknowledge, in time. */
  ErrBusState = -3,              /* The controller has gone bus-off. Reported once. */
  ErrNoIdEnabled = -4,           /* The handle's filter lets nothing through. */
  ErrIdEnabled = -5,             /* Already enabled; the custom mapping already exists. */
  ErrIdNotEnabled = -6,          /* The identifier was not enabled. */
  ErrInvalidParameter = -7,      /* An argument is missing or out of range. */
  ErrInvalidHandle = -8,         /* Not an open handle of this process. */
  ErrNoFreeHandle = -9,          /* All handles, or all custom mappings, are taken. */
  ErrAccessFailed = -10,         /* A lock was not obtained, or a driver call failed. */
  ErrDllFunctionMissing = -12,   /* A vendor's library lacks a function. */
  ErrBaudMismatch = -13,         /* The net's owner has set another bit rate. */
  ErrNetNotInitialised = -14,    /* The net's bit rate has not been set. */
  ErrDeviceNotReady = -17,       /* The device is absent or not ready. */
  ErrNotOwnNet = -18,            /* The net is not valid for this call. */
  ErrFilterListFull = -19,       /* The handle has 10 identifier ranges. */
  ErrDataFilterListFull = -20,   /* The handle has 10 identifier-and-data patterns. */
  ErrDriverNotLoadable = -21,    /* A vendor's library or driver cannot be loaded. */
  ErrOwnerBaudMissing = -22,     /* The net's owner has not set the bit rate yet. */
  ErrFirmwareVersion = -23,      /* The device has the wrong firmware. */
  ErrFirmwareUnsupported = -24,  /* The firmware, or its file, is not accepted. */
  ErrFirmwareUpdate = -25,       /* A firmware update failed. */
  ErrNotApplicable = -26,        /* The operation does not apply to this hardware. */
  ErrFileOpen = -27,             /* A file cannot be opened. */
  ErrDriverOpen = -100,          /* A card's driver cannot be opened... */
  ErrDriverWindow = -101,        /* ...or does not map the card's memory... */
  ErrDriverEventCreate = -102,   /* ...or the card's event cannot be created... */
  ErrDriverEventRegister = -103, /* ...or registered. */
  ErrMutexTimeout = -104,        /* A machine-wide lock was not obtained in time. */
  ErrApiNotStarted = -105,       /* The process is not attached, and this call does not attach. */
  ErrNetNotAvailable = -106,     /* This machine has no such net. */
  ErrSharedMemExists = -108,     /* The section exists already, or cannot be mapped. */
  ErrSharedMemCreate = -109,     /* The section cannot be created. */
  ErrServiceNotRunning = -111,   /* The service is not there, or not ready within 10 s. */
  ErrNoFreePort = -112,          /* The device has no channel left for the port. */
  ErrBufferTooSmall = -113,      /* The caller's buffer is too small. */
  ErrBridgeTableFull = -114,     /* The net has 16 bridge entries. */
  ErrNetNotReady = -200,         /* The net did not become ready within 0.5 s. */
  ErrProcessTableFull = -201,    /* 512 processes are attached. */
  ErrFlushTimeout = -202,        /* Frames were still queued at the deadline. */
  ErrLogFile = -300,             /* A recording is not open, is open already, or is damaged. */
  ErrNotImplemented = -10000,    /* The device class lacks an essential operation. */
  ErrHelperDll = -10001,         /* Down to -10008: the start-up library failed. */
  ErrHelperDllMissing = -10002,  /* The start-up library cannot be loaded. */
  ErrHelperDllRefused = -10008,  /* The start-up library cannot bring the service up. */
  ErrGeneral = -65536,           /* Failed, not supported, or not found. */
  CmdPending = -1048576          /* 0xFFF00000: the service did not answer. */
};

/* ---- Frames ---------------------------------------------------------------------------------- */

typedef struct CanMessage {
  uint32_t id;
  uint8_t length; /* 0 to 8 */
  uint8_t flags;  /* CanFlag... */
  uint8_t type;   /* CanType... */
  uint8_t rtr;    /* Not 0 for a remote frame. */
  uint8_t data[8];
  uint32_t timestamp; /* In units of 100 microseconds. */
} CanMessage;

enum {
  CanFlagLost = 0x01,        /* Frames were lost next to this one; after it, for a full ring. */
  CanFlagReplayed = 0x02,    /* From the WLAN device's own log. */
  CanFlagResetMarker = 0x04, /* In that log, the device was reset here. */
  CanFlagMarker = 0x08       /* In that log, canSetLoggingMarker was called here. */
};

enum {
  CanTypeExtended = 0x01,       /* A 29-bit identifier. */
  CanTypeUnsynchronised = 0x20, /* The timestamp does not yet follow the device's clock. */
  CanTypeError = 0x40,          /* An error frame. */
  CanTypeEcho = 0x80            /* A frame that this net has transmitted. */
};

/* ---- Opening and closing --------------------------------------------------------------------- */

/* A net is device index * 3 + channel. Nets 27 and 28 are the two ends of a virtual bus. */
enum { CanNetCount = 183 };

enum {
  CanOpenErrorFrames = 0x01, /* Receive error frames. */
  CanOpenOwnErrors = 0x02,   /* Leave the overflows of single handles out of the status. */
  CanOpenKeepSyncMark = 0x04 /* Keep CanTypeUnsynchronised in received frames. */
};

enum {
  CanModeEcho = 0x01,   /* Receive the echoes of transmitted frames. */
  CanModeConnect = 0x02 /* Set on both nets of a virtual device, connects them. */
};

/* Command. Opens a net, starting its device if need be. A new handle receives nothing until its
 * filter is set. Time-outs are in ms, up to 65535; -1 and 0 mean none for reading and 65535 for
 * writing. The three names may be null; the events are the caller's own, and are set when frames
 * arrive and when the status changes.
 * ErrNetNotAvailable, ErrNoFreeHandle, ErrNoFreePort; ErrAccessFailed when unattached or when its
 * turn does not come. */
NORVALIB_API canOpen(uint32_t net, int32_t open_flags, uint32_t mode, int32_t tx_timeout,
                     int32_t rx_timeout, const char* application, const char* rx_event,
                     const char* error_event, uint32_t* handle);

/* As canOpen, but never takes one of the eight handles that buffer 16383 frames instead of 511. */
NORVALIB_API canOpenSH(uint32_t net, int32_t open_flags, uint32_t mode, int32_t tx_timeout,
                       int32_t rx_timeout, const char* application, const char* rx_event,
                       const char* error_event, uint32_t* handle);

/* Ends the handle's reads and its recording. The last close of a device stops it and drops the
 * frames that it has not yet sent. Waits for its turn without limit. */
NORVALIB_API canClose(uint32_t handle);

/* CanOk for an open handle of any process. */
NORVALIB_API canIsHandleValid(uint32_t handle);

/* ---- Bit rate and ownership ------------------------------------------------------------------ */

enum {
  CanBaud1M = 0,
  CanBaud800k = 1,
  CanBaud500k = 2,
  CanBaud250k = 3,
  CanBaud125k = 4,
  CanBaud100k = 5,
  CanBaud50k = 6,
  CanBaud20k = 7,
  CanBaudUserTiming = INT32_MIN /* OR this with BTR0 * 256 + BTR1. */
};

/* Command. The net's owner, at first the handle that opened it, sets the bit rate; for any other
 * handle this checks it: ErrOwnerBaudMissing, ErrBaudMismatch.
 * ErrNetNotReady; ErrAccessFailed when its turn does not come. After a failure other than
 * ErrInvalidParameter the net has no bit rate until its owner sets one. */
NORVALIB_API canSetBaudrate(uint32_t handle, int32_t baud);

/* As canSetBaudrate, after making the handle the owner. */
NORVALIB_API canSetBaudrateForce(uint32_t handle, int32_t baud);

/* Makes the handle the owner. ErrNotOwnNet unless it is open on that net. */
NORVALIB_API canSetOwner(int32_t net, uint32_t handle);

/* ErrNotOwnNet when the net does not run; ErrInvalidHandle, and handle 0, when it has no owner. */
NORVALIB_API canGetOwner(int32_t net, uint32_t* handle);

/* CanOk for the owner, ErrGeneral for any other handle. */
NORVALIB_API canIsNetOwner(uint32_t handle);

/* ---- Writing and reading --------------------------------------------------------------------- */

/* Queues frames, blocking while the queue is full. `count` is the number offered, then the number
 * queued. ErrTxTimeout, ErrNetNotInitialised, ErrDeviceNotReady. */
NORVALIB_API canWrite(uint32_t handle, const CanMessage* messages, uint32_t* count);

/* The same as canWrite. */
NORVALIB_API canSend(uint32_t handle, const void* messages, uint32_t* count);

/* As canWrite, but blocks for each frame until the device has sent it. `count` ends as the number
 * confirmed. ErrNetNotInitialised also when the handle is closed meanwhile. */
NORVALIB_API canConfirmedTransmit(uint32_t handle, const CanMessage* messages, uint32_t* count);

/* Blocks until at least one frame is there. `count` is the room, then the number read.
 * ErrNoMessage after the time-out or a break; ErrNoIdEnabled, ErrBusState, ErrDeviceNotReady, also
 * within a second of the service's end. */
NORVALIB_API canRead(uint32_t handle, CanMessage* buffer, uint32_t* count);

/* As canRead, but gives ErrNoMessage at once. */
NORVALIB_API canReadNoWait(uint32_t handle, CanMessage* buffer, uint32_t* count);

/* Ends a canRead in which another thread is blocked. */
NORVALIB_API canBreakcanRead(uint32_t handle);

/* Drops the frames that the handle has not yet read. */
NORVALIB_API canClearBuffer(uint32_t handle);

/* Command. Blocks until the net's frames are sent, for at most `timeout` ms from the call or, with
 * -1, without limit. ErrFlushTimeout; ErrAccessFailed when its turn does not come, and, from a USB
 * device, once when frames of the net were lost with the device or a failed transfer. */
NORVALIB_API canFlush(uint32_t handle, int32_t timeout);

enum { CanTimeoutRx = 0, CanTimeoutTx = 1 };

/* The handle's time-outs, as for canOpen. */
NORVALIB_API canSetTimeout(uint32_t handle, int32_t which, int32_t timeout);
NORVALIB_API canGetTimeout(uint32_t handle, int32_t which, int32_t* timeout);

/* Command. A pause of at most 100 ms before each frame that the device sends. */
NORVALIB_API canSetTxDelay(uint32_t handle, int32_t delay);

/* Command. How long the device itself tries to send a frame; at most 65535. */
NORVALIB_API canSetTxTimeout(uint32_t handle, int32_t timeout);

/* Command. The handle receives only every (skip + 1)-th frame. ErrNetNotInitialised. */
NORVALIB_API canSetSkip(uint32_t handle, uint32_t skip);

/* ---- Filters --------------------------------------------------------------------------------- */

enum {
  CanFilterWindow = 0,      /* The enabled identifiers of a window of 2048. The default. */
  CanFilterRanges = 1,      /* The list of canSetFilterJ2534. */
  CanFilterStandardMap = 2, /* The enabled 11-bit identifiers, and every 29-bit one. */
  CanFilterPatterns = 3,    /* The list of canSetFilterJ2534_2. */
  CanFilterNone = 4         /* Everything passes. */
};
enum { CanFilterBlock = 0, CanFilterPass = 1 };
enum { CanIdWindowSize = 2048, CanFilterEmuWords = 16 };

/* Which of the filters below the handle uses. */
NORVALIB_API canSetFilterMode(uint32_t handle, uint32_t mode);
NORVALIB_API canGetFilterMode(uint32_t handle, uint32_t* mode);

/* Enables or disables one identifier of the window. ErrIdEnabled, ErrIdNotEnabled. */
NORVALIB_API canIdAdd(uint32_t handle, uint32_t id);
NORVALIB_API canIdDelete(uint32_t handle, uint32_t id);

/* Enables the identifiers of the window whose flag is not 0. */
NORVALIB_API canIdAddArray(uint32_t handle, const uint8_t flags[CanIdWindowSize]);

/* Disables all identifiers of the window. */
NORVALIB_API canIdDeleteArray(uint32_t handle);

/* Gives 1 for each enabled identifier of the window, and 0 for the others. */
NORVALIB_API canIDStatus(uint32_t handle, uint8_t flags[CanIdWindowSize]);

/* Whether the whole window passes, whatever is enabled in it. */
NORVALIB_API canEnableAllIds(uint32_t handle, uint8_t on);
NORVALIB_API canAreAllIdsEnabled(uint32_t handle, uint8_t* on);

/* The first identifier of the window, -2047 to 0x1FFFF800. A negative one lets nothing pass. */
NORVALIB_API canSetIdOffset(uint32_t handle, int32_t offset);
NORVALIB_API canGetIdOffset(uint32_t handle, int32_t* offset);

/* Adds a range of identifiers to pass or to block; blocking wins. ErrFilterListFull. */
NORVALIB_API canSetFilterJ2534(uint32_t handle, uint32_t kind, uint32_t from, uint32_t to);

/* Removes all ranges. */
NORVALIB_API canDeleteFilterJ2534(uint32_t handle);

/* Adds a pattern to pass or to block; blocking wins. In the identifiers bit 31 stands for a 29-bit
 * frame and bit 30 for a remote one. The `high` words hold data bytes 0 to 3 and the `low` words
 * bytes 4 to 7, first byte on top. ErrDataFilterListFull. */
NORVALIB_API canSetFilterJ2534_2(uint32_t handle, int32_t kind, uint32_t mask_id,
                                 uint32_t mask_high, uint32_t mask_low, uint32_t pattern_id,
                                 uint32_t pattern_high, uint32_t pattern_low);

/* Removes all patterns. */
NORVALIB_API canDeleteFilterJ2534_2(uint32_t handle);

enum {
  CanEmuOff = 0,
  CanEmuTwo32Bit = 1,
  CanEmuFour16Bit = 2,
  CanEmuEight8Bit = 3,
  CanEmuGlobalMasks = 4,
  CanEmuClosed = 5
};

/* Puts the code and mask registers of a CAN controller in front of the handle's filter. */
NORVALIB_API canSetHWFilterEmu(uint32_t handle, uint32_t mode,
                               const uint32_t words[CanFilterEmuWords]);

/* ---- Bridges and couplings ------------------------------------------------------------------- */

/* A frame is forwarded when its identifier, with the two bits below, equals `id` under `mask`. */
typedef struct BridgeEntry {
  uint32_t target_net;
  uint32_t id;
  uint32_t mask;
  uint32_t extra;
} BridgeEntry;

enum { CanBridgeExtended = 0x20000000, CanBridgeEcho = 0x40000000, CanBridgeEntries = 16 };

/* The three bridge functions do not attach: ErrApiNotStarted. */

/* Command. Sends the frames of the handle's net on the partner's, another net of the same device,
 * until the entry is cleared. ErrNetNotInitialised, ErrBridgeTableFull. */
NORVALIB_API canSetBridgeFilter(uint32_t handle, uint32_t partner, uint32_t id, uint32_t mask,
                                uint32_t extra);

/* Command. ErrGeneral when no entry has that target, identifier and mask. */
NORVALIB_API canClearBridgeFilter(uint32_t handle, int32_t target_net, int32_t id, int32_t mask,
                                  int32_t extra);

/* `count` is the room, then the number of entries. ErrBufferTooSmall, ErrMutexTimeout. */
NORVALIB_API canGetBridgeFilters(uint32_t handle, uint32_t* count, BridgeEntry* entries);

enum {
  CanCouplingOff = 0,
  CanCouplingReplace = 1, /* The virtual net takes the place of the real bus. */
  CanCouplingBeside = 2,  /* The net's handles talk to both the real bus and the virtual net. */
  CanCouplingJoin = 3     /* The virtual net is also joined to the real bus. */
};

/* Couples a real net with net 27, 30, 33, 36 or 39. ErrMutexTimeout.
 * Unattached: ErrInvalidParameter. */
NORVALIB_API canSetVirtual(int32_t net, int32_t virtual_net, int32_t mode);

/* ---- Status and measurements ----------------------------------------------------------------- */

enum {
  CanStatusOverflow = 0x001,       /* A receive buffer ran full. */
  CanStatusOverrun = 0x002,        /* The controller lost a frame. */
  CanStatusBusOff = 0x004,         /* The controller has left the bus. */
  CanStatusBusError = 0x008,       /* The controller counts errors. */
  CanStatusLinkError = 0x020,      /* The connection to the device lost data. */
  CanStatusDeviceLost = 0x040,     /* The device was pulled out. */
  CanStatusNotReady = 0x080,       /* The net is not ready. */
  CanStatusBridgeOverflow = 0x100, /* A bridge had to drop a frame for this net. */
  CanStatusFirmwareDead = 0x200    /* The device's firmware has stopped. */
};

typedef struct CanStatusBlock {
  uint16_t version[3];      /* The device's own. */
  uint16_t library_version; /* major * 256 + minor */
  uint16_t reserved[2];
  uint8_t device_state;
  uint8_t spare1;
  uint16_t controller_status;
  uint16_t handle_status; /* CanStatus... */
  uint16_t error_word;
  uint16_t state_copy; /* Written only in device states 8 and 9. */
  uint16_t spare2;
  uint32_t baud; /* 0xFFFFFFFF until it is set. */
  uint32_t firmware_info;
} CanStatusBlock;

/* Reads the status, and clears the handle's CanStatus... bits. */
NORVALIB_API canStatus(uint32_t handle, CanStatusBlock* status);

enum { CanCounterWords = 26, CanLegacyCounterWords = 16, CanDllInfoWords = 39956 };

/* The device's frame and byte counters. Word 0 is the service's age in units of 100 us. */
NORVALIB_API canGetCounterExtended(uint32_t handle, uint32_t counters[CanCounterWords]);

/* Sets the device's counters to 0. */
NORVALIB_API canResetCounter(uint32_t handle);

/* The first counters of device 0, and the library's debug counters; `size` is not used.
 * ErrNetNotInitialised when net 0 does not run, and when unattached. */
NORVALIB_API canGetCounter(uint32_t counters[CanLegacyCounterWords]);
NORVALIB_API canGetDllInfo(uint32_t info[CanDllInfoWords], uint32_t size);

typedef struct BusloadRecord {
  uint32_t reserved0;
  uint32_t standard_frames;
  uint32_t standard_bytes;
  uint32_t extended_frames;
  uint32_t extended_bytes;
  uint32_t reserved5[3];
  uint32_t load; /* In units of 0.01 %. */
  uint32_t reserved9;
} BusloadRecord;

enum { CanBusloadOff = 0, CanBusloadBeforeFilter = 1, CanBusloadAfterFilter = 2 };

/* The net's traffic in the last second. */
NORVALIB_API canGetBusloadExtended(uint32_t handle, BusloadRecord* record);

/* Has the handle's own traffic measured, and reads it; with CanBusloadOff, the net's. */
NORVALIB_API canEnableBusloadFiltered(uint32_t handle, uint32_t mode);
NORVALIB_API canGetBusloadFiltered(uint32_t handle, BusloadRecord* record);

/* Command. The voltages of the two bus lines: mode 0 recessive, mode 1 dominant. `value`, at most
 * 2047, goes to the device. ErrNetNotInitialised. */
NORVALIB_API canGetCanLevel(uint32_t handle, uint32_t mode, int32_t value, double* first,
                            double* second);

enum { CanLevelBins = 50 };

/* Bin k counts the samples from k to k + 1 tenths of a volt. The four clusters around the peaks
 * stay 0 below 100 samples. */
typedef struct LevelHistResult {
  uint32_t samples;
  uint32_t first[CanLevelBins];
  uint32_t second[CanLevelBins];
  uint32_t first_upper_count;
  double first_upper_mean, first_upper_deviation;
  uint32_t second_lower_count, padding1;
  double second_lower_mean, second_lower_deviation;
  uint32_t first_lower_count, padding2;
  double first_lower_mean, first_lower_deviation;
  uint32_t second_upper_count, padding3;
  double second_upper_mean, second_upper_deviation;
} LevelHistResult;

/* Command. The voltages sampled since the last restart. ErrNetNotInitialised. */
NORVALIB_API canGetCanLevelHist(uint32_t handle, uint32_t restart, LevelHistResult* result);

/* The ms since the net last received a frame, or -1. ErrNetNotInitialised. */
NORVALIB_API canGetDiffTimeLastFrame(uint32_t handle, int32_t* milliseconds);

/* ---- Time ------------------------------------------------------------------------------------ */

/* Does nothing; CanOk. */
NORVALIB_API canGetTime(uint32_t unused);

/* The machine's time and the service's start, in units of 100 us. ErrAccessFailed before the
 * process's first canOpen. Unattached: ErrInvalidParameter. */
NORVALIB_API canGetSystemTime(uint64_t* now, uint64_t* service_start);

/* A device time and the host time that goes with it, on PC/104 nets. ErrMutexTimeout. */
NORVALIB_API canGetSyncTimer(uint32_t handle, uint32_t* device_time, uint64_t* host_time);

/* The rate of the device's clock; left as it is for a net whose rate is not known.
 * Unattached: ErrInvalidParameter. */
NORVALIB_API canGetDeviceTimestampBase(uint32_t net, uint32_t* units_per_second);

/* ---- Devices --------------------------------------------------------------------------------- */

typedef struct DeviceListEntry {
  uint32_t net;
  char name[20];
  uint32_t status; /* Bit 0: available. Bit 1: wrong card version. Bit 2: wrong driver version. */
  uint32_t kind;
  uint32_t reserved[18];
} DeviceListEntry;

/* Counts the nets that have hardware. Unattached: ErrInvalidParameter. */
NORVALIB_API canGetNumberOfConnectedDevices(uint32_t* count);

/* Lists the nets of this process's last count; `list` must have room for all of them.
 * Unattached: ErrInvalidParameter. */
NORVALIB_API canGetDeviceList(DeviceListEntry* list);

/* Command. The device's serial number. */
NORVALIB_API canGetHWSerialNumber(uint32_t handle, uint32_t* high, uint32_t* low);

/* Command. Passes a pattern to the device's LED. Does not attach: ErrApiNotStarted. */
NORVALIB_API canBlinkLED(uint32_t handle, int32_t first, int32_t second, int32_t third);

enum { CanInstructionWords = 16 };

/* Command. A device's own instruction, answered in the same 64 bytes. ErrNetNotReady. */
NORVALIB_API canInstruction(uint32_t handle, void* block);
NORVALIB_API canInstruction2(uint32_t handle, void* block);

/* Command. Lets the first Tervalon card receive 29-bit frames. ErrNotOwnNet on other nets. */
NORVALIB_API canEnableHWExtendedId(uint32_t handle, uint8_t on);

enum {
  CanEepromLevel1 = 0x45450001,
  CanEepromLevel2 = 0x45450002,
  CanEepromLevel3 = 0x45450003,
  CanEepromMaxLength = 2048
};

/* With *value 0, gives a challenge for the selector, one of CanEepromLevel... With the answer in
 * *value, grants the level. With the level's secret, a setting, and in 32-bit arithmetic:
 *   x = challenge ^ secret;  answer = ((x << 13) | (x >> 19)) * 0x9E3779B1 + secret
 * A wrong selector (ErrInvalidParameter) or answer (ErrGeneral) ends the access and takes 1 s. */
NORVALIB_API canGetEepromAccess(uint32_t handle, uint32_t selector, uint32_t* value);

/* Ends the handle's access. */
NORVALIB_API canCloseEepromAccess(uint32_t handle);

/* Command. ErrGeneral without access, and for any failure of the device. */
NORVALIB_API canReadEeprom(uint32_t handle, uint32_t address, int32_t length, uint8_t* buffer);
NORVALIB_API canWriteEeprom(uint32_t handle, uint32_t address, int32_t length,
                            const uint8_t* buffer);

/* Command, waiting for its turn without limit and for the device for 100 s. Writes a firmware file
 * to the device. ErrGeneral when it is absent or in use (device 7 may be in use). Unattached:
 * ErrAccessFailed. Whatever the result, the device's nets can be opened again afterwards. */
NORVALIB_API canFlashDevice(uint32_t device_index, const char* file);

/* No device answers this: it holds up all commands for 100 s and gives CmdPending.
 * Unattached: ErrAccessFailed. */
NORVALIB_API canDownload(int32_t device_index, const char* text);

/* Both do nothing and give 0. */
NORVALIB_API canGetCardInformation(int32_t unused, char* unused_text);
NORVALIB_API canIsVirtualHw(void);

/* ---- Recording and replay -------------------------------------------------------------------- */

/* The A functions take text in the system's code page. File names have at most 260 characters and
 * comments at most 1024. */

/* Command. Has the service record all nets of the handle's device, or joins the recording that
 * runs. ErrLogFile when the handle records already; ErrNetNotInitialised, ErrFileOpen. */
NORVALIB_API canBufferStartW(uint32_t handle, const wchar_t* file, uint32_t* first_net);
NORVALIB_API canBufferStartA(uint32_t handle, const char* file, uint32_t* first_net);

/* Command. The file is closed when its last handle stops. ErrLogFile when it does not record. */
NORVALIB_API canBufferStop(uint32_t handle);

/* Command. The comment of the device's next recording. ErrLogFile while the handle records;
 * ErrNetNotInitialised. */
NORVALIB_API canBufferSetCommentW(uint32_t handle, const wchar_t* comment);
NORVALIB_API canBufferSetCommentA(uint32_t handle, const char* comment);

/* Command. At most `size` characters of the comment of the file being replayed or else of the
 * device, terminated if there is room. With size 0 the result is its length.
 * ErrNetNotInitialised. */
NORVALIB_API canBufferGetCommentW(uint32_t handle, wchar_t* buffer, int32_t size);
NORVALIB_API canBufferGetCommentA(uint32_t handle, char* buffer, uint32_t size);

#define CanReplayOwnNet 0xFFFFFFFFu

/* Opens a recording to replay the channel of `selector_net` from `first_record` on.
 * ErrFileOpen, ErrLogFile. */
NORVALIB_API canBufferOpenW(uint32_t handle, uint32_t selector_net, const wchar_t* file,
                            uint32_t first_record, uint32_t* record_count, uint32_t* net_base);
NORVALIB_API canBufferOpenA(uint32_t handle, uint32_t selector_net, const char* file,
                            uint32_t first_record, uint32_t* record_count, uint32_t* net_base);

/* Reads `count` records and keeps those that pass the handle's filters, which may be none.
 * ErrNoMessage at the end; ErrLogFile when no file is open. */
NORVALIB_API canBufferRead(uint32_t handle, CanMessage* buffer, uint32_t* count);

/* How full the handle's receive buffer is, and the previous call's figure divided by this one.
 * ErrMutexTimeout. */
NORVALIB_API canGetBufferStatus(uint32_t handle, uint32_t* percent, double* change);

/* ---- The WLAN device ------------------------------------------------------------------------- */

typedef struct st_wlanconf {
  uint32_t mode;
  char ssid[32];
  char key[32]; /* Never read back. */
  uint32_t address, subnet_mask, gateway;
  uint8_t option_a;
  uint32_t option_b;
  uint32_t value_c;
  uint16_t value_d;
} st_wlanconf;

typedef struct st_wififilter {
  uint8_t mode;
  uint8_t padding[3];
  uint8_t filter[16];
} st_wififilter;

typedef struct st_wifilogentry {
  char name[11];
  uint32_t value;
} st_wifilogentry;

typedef struct st_wifilogging {
  uint32_t values[8];
  uint32_t entry_count;
  st_wifilogentry entries[25];
} st_wifilogging;

/* All of these are commands, and do not attach: ErrApiNotStarted. */

/* The bit rate at which the device logs by itself. */
NORVALIB_API canSetBaudrateLogging(uint32_t handle, uint32_t baud);
NORVALIB_API canGetBaudrateLogging(uint32_t handle, uint32_t* baud);

/* The device's network settings. */
NORVALIB_API canSetWlanParameter(uint32_t handle, st_wlanconf settings);
NORVALIB_API canGetWlanParameter(uint32_t handle, st_wlanconf* settings);

/* Which frames the device passes on to this machine. */
NORVALIB_API canSetLiveTraceFilter(uint32_t handle, st_wififilter filter);
NORVALIB_API canGetLiveTraceFilter(uint32_t handle, st_wififilter* filter);

/* Which frames the device logs, and which logs it holds. */
NORVALIB_API canSetLoggingConf(uint32_t handle, st_wififilter filter);
NORVALIB_API canGetLoggingInformation(uint32_t handle, st_wifilogging* information);

/* The device's logs, named by at most 10 characters. A replayed log arrives through canRead. */
NORVALIB_API canStartLogging(uint32_t handle, const char* name);
NORVALIB_API canStopLogging(uint32_t handle);
NORVALIB_API canDeleteLogging(uint32_t handle, const char* name);
NORVALIB_API canReplayLogging(uint32_t handle, const char* name);
NORVALIB_API canSetLoggingMarker(uint32_t handle);

/* No device supports this: ErrGeneral. */
NORVALIB_API canReadEel(uint32_t handle);

/* The setting wifiSupport, without attaching. Reading gives 0 or 1, writing CanOk or ErrGeneral. */
NORVALIB_API _wifiSupportGet(void);
NORVALIB_API _wifiSupportSet(uint32_t on);

/* ---- The service ----------------------------------------------------------------------------- */

enum { CanAppDetailedErrors = 0x01 };

/* With CanAppDetailedErrors a failure to attach gives its reason: ErrServiceNotRunning,
 * ErrProcessTableFull, or ErrHelperDll to ErrHelperDllRefused. Neither function attaches. */
NORVALIB_API setApplicationFlags(uint32_t flags);
NORVALIB_API getApplicationFlags(uint32_t* flags);

/* Attaches now. Unattached: `default_result`. */
NORVALIB_API canAPIStartApplication(int32_t default_result);

/* Makes this process the service. ErrGeneral when one runs; ErrSharedMemExists while applications
 * of an earlier one are still attached; ErrSharedMemCreate. */
NORVALIB_API canAPIStartService(void);

/* For the service's host. Shuts the devices down. */
NORVALIB_API canAPIStopService(void);

/* For the service's host. Closes the handles of processes that have ended, waiting at most 10 s
 * for each device, busy or not, while it holds up all commands. */
NORVALIB_API canControlPIDs(void);

/* For the service's host. Creates the mappings that createCustomSharedMemory has asked for. */
NORVALIB_API _createCusSharedMemNORVALIX(void);

/* Has the service create and keep a named mapping, which an ordinary user may not do globally.
 * The name has at most 64 characters. ErrIdEnabled, ErrNoFreeHandle, ErrMutexTimeout; ErrGeneral
 * when the service cannot, or does not within 5 s. Unattached: ErrInvalidParameter. */
NORVALIB_API createCustomSharedMemory(const char* name, uint32_t size_high, uint32_t size_low,
                                      uint32_t protection);

/* Major, minor, build and revision of the running service, without attaching. ErrHelperDll when
 * none runs; ErrHelperDllMissing. */
NORVALIB_API queryRunningVersion(uint32_t version[4]);

/* 1 when the service's section exists, else 0. Does not attach. */
NORVALIB_API _getServiceRunning(void);

/* 1 when the service accepts applications, else 0. Unattached: 0. */
NORVALIB_API _getApiRunning(void);

/* 1 when any handle is open, else 0. Unattached: 0. */
NORVALIB_API _getApplicationConnected(void);

/* Has the service accept or refuse further applications. Refusing gives ErrGeneral while a handle
 * is open. Unattached: ErrGeneral. */
NORVALIB_API _startApi(void);
NORVALIB_API _stopApi(void);

/* Whether a firmware download runs, and its progress in percent. Unattached: ErrGeneral. */
NORVALIB_API _readServiceInfo(uint32_t* running, uint32_t* percent);
NORVALIB_API _writeServiceInfo(uint32_t running, uint32_t percent);

/* The service's Windows priority class. One that is numerically below the setting BasisPriority is
 * ignored. ErrGeneral on failure, and when unattached. */
NORVALIB_API SetPriorityNORVALIX(uint32_t priority_class);
NORVALIB_API GetPriorityNORVALIX(uint32_t* priority_class);

/* ---- Diagnostics ----------------------------------------------------------------------------- */

/* Has the service and every attached process write their logs. ErrGeneral when the user trigger is
 * not enabled, and when unattached. */
NORVALIB_API _createLog(void);

/* Deletes the log files, and gives 1. Unattached: 0. */
NORVALIB_API _deleteLog(void);

/* Switches logging on or off for processes that start later. 1 when stored, else 0. */
NORVALIB_API _enableLogging(int32_t on);

/* Bit 0: logging is switched on. Bit 1: the service logs. `spare_megabytes`, which may be null,
 * gets the free disk space above the configured minimum. Unattached: 0. */
NORVALIB_API _queryLogEnabled(uint32_t* spare_megabytes);

/* 1 when the service accepts the user trigger, else 0. Unattached: 0. */
NORVALIB_API _getUserLogEnabled(void);

/* Write the trace ring and the memory image of net 0 or 1 to text files in the current folder; the
 * first shows a message box before. Neither attaches. */
NORVALIB_EXPORT void NORVALIB_CALL WriteRxBufferInFile(int32_t net);
NORVALIB_EXPORT void NORVALIB_CALL WriteDpRamInFile(int32_t net);

#ifdef __cplusplus
}
#endif

#endif
