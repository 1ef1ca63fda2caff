#pragma once

#include <memory>

#include "base/command_block.hpp"
#include "base/section_handles.hpp"
#include "base/section_nets.hpp"
#include "base/section_rings.hpp"

namespace norvalib {

/// Nets 0 and 1 are the only ones with traces, memory images and debug counters.
inline constexpr Net kTracedNets = 2;

struct PciTraceRecord {
  std::uint32_t id;
  std::uint8_t length_and_flags;
  std::array<std::uint8_t, kMaxDataLength> data;
  std::uint32_t time, first_pointer, second_pointer;
};

struct PciTraceArea {
  static constexpr std::uint32_t kRecords = 16384;
  std::array<SharedWord, kTracedNets> write_index;
  std::array<std::array<SharedRecord<PciTraceRecord>, kRecords>, kTracedNets> records;
};

using DpramImage = std::array<SharedWord, 2048>;

/// Where in DebugCounters a counter starts. Add the net or the slot.
enum DebugCounter : std::size_t {
  kReadCallsByNet = 0,
  kReadCallsBySlot = 2,
  kFramesReadByNet = 514,
  kFramesReadBySlot = 516,
  kFramesQueuedByNet = 1028,
  kDeliveriesByNet = 1030,
  kDeliveriesBySlot = 1032,
  kDataFramesSentByNet = 1544,
  kRemoteFramesSentByNet = 39950,
  kClosesInProgress = 39954,
};

inline constexpr std::size_t kMaxCustomMapNameLength = 64;

enum class CustomMapState : std::uint32_t { Free, Requested, Created };

struct CustomMapEntry {
  std::atomic<CustomMapState> state;
  SharedWord unused;
  SharedText<kMaxCustomMapNameLength> name;
  SharedWord protection, size_high, size_low;
};

struct ServiceInfoBlock {
  /// Whether a firmware download runs, and its progress in percent.
  std::array<SharedWord, 2> ServiceInfoWord;
};

/// `Fields`, filled up to `Size` bytes.
template <class Fields, std::size_t Size>
struct Region : Fields {
  std::array<std::byte, Size - sizeof(Fields)> unused;
};

/// The memory in which all processes meet. It holds no pointer and no handle.
struct Section {
  Region<HandleTable, 16'224> Handles;
  std::array<SharedWord, 500> FamilyIndexTable;
  Region<std::array<HandleData, kSlotCount>, 1'846'784> HandleDataTable;
  Region<NetTable, 109'144> Nets;
  CommandBlock Command;
  Region<DeviceInfoTable, 84'692> Info;
  PciTraceArea PciTrace;
  std::array<DpramImage, kTracedNets> DpramImageArea;
  std::array<SharedWord, CanDllInfoWords> DebugCounters;
  std::array<TxRing, kNetCount> TxRingArea;
  RxRingArea RxRings;
  std::array<CustomMapEntry, 32> CustomSharedMemTable;
  Region<ServiceInfoBlock, 2'060> ServiceInfo;
  std::array<std::byte, 1'048'576> unused;

  HandleData& OfSlot(Slot slot) { return HandleDataTable[slot]; }
  NetData& OfNet(Net net) { return Nets.Nets[net]; }
  NetInfo& InfoOfNet(Net net) { return Info.Nets[net]; }
  DeviceInfo& OfDevice(DeviceId device) { return Info.Devices[device]; }

  /// The net that the slot is open on, or kNetCount.
  Net NetOfSlot(Slot slot) const {
    return std::min(Handles.HandleNet[slot] ^ kNetOpenMark, kNetCount);
  }
};

static_assert(sizeof(Section::Handles) == 16'224);
static_assert(sizeof(Section::FamilyIndexTable) == 2'000);
static_assert(sizeof(Section::HandleDataTable) == 1'846'784);
static_assert(sizeof(Section::Nets) == 109'144);
static_assert(sizeof(Section::Command) == 4'856);
static_assert(sizeof(Section::Info) == 84'692);
static_assert(sizeof(Section::PciTrace) == 917'512);
static_assert(sizeof(Section::DpramImageArea) == 16'384);
static_assert(sizeof(Section::DebugCounters) == 159'824);
static_assert(sizeof(Section::TxRingArea) == 1'875'384);
static_assert(sizeof(Section::RxRings) == 7'788'544);
static_assert(sizeof(Section::CustomSharedMemTable) == 2'816);
static_assert(sizeof(Section::ServiceInfo) == 2'060);
static_assert(sizeof(Section) == 13'874'800);

constexpr std::size_t GetSharedMemorySize() { return sizeof(Section); }

/// A view of the section, which keeps it alive.
using SectionView = std::shared_ptr<Section>;

/// For the service: makes the section, all zero. ErrSharedMemCreate, or ErrSharedMemExists when it
/// is there already, which leaves it untouched.
Result CreateGlobalMapping(SectionView& view);

/// Null when there is no section for this version of the library.
SectionView OpenGlobalMapping();

bool GlobalMappingExists();

}  // namespace norvalib
