#pragma once

#include <array>
#include <cstddef>

#include "base/library_binding.hpp"

// The part of the PLX library that the second Tervalon generation needs. Its records have grown
// from one version of the library to the next, so each has room to spare here.

namespace norvalib::plx {

inline constexpr char kLibraryName[] = "PlxApi631.dll";

using Status = std::uint32_t;
inline constexpr Status kSuccess = 0x200;

struct alignas(8) DeviceKey {
  std::array<std::uint8_t, 8> location;
  std::uint16_t vendor, device, subsystem_vendor, subsystem_device;
  std::array<std::uint8_t, 112> rest;
};

struct alignas(8) DeviceObject {
  std::array<std::uint8_t, 1024> opaque;
};

struct alignas(8) NotifyObject {
  std::array<std::uint8_t, 128> opaque;
};

struct alignas(8) BarProperties {
  std::uint64_t value, physical, size;
  std::uint8_t is_io_space;
  std::array<std::uint8_t, 103> rest;
};

struct alignas(8) Interrupt {
  std::uint32_t doorbell;
  std::uint8_t sources;
  std::array<std::uint8_t, 123> rest;
};

inline constexpr std::uint8_t kPciMainInterrupt = 0x01;
inline constexpr std::uint8_t kLocalToPciInterrupt1 = 0x04;

static_assert(sizeof(DeviceKey) == 128 && offsetof(DeviceKey, vendor) == 8);
static_assert(sizeof(BarProperties) == 128 && offsetof(BarProperties, is_io_space) == 24);
static_assert(sizeof(Interrupt) == 128 && offsetof(Interrupt, sources) == 4);

struct Api {
  Status(NORVALIB_CDECL* DeviceFind)(DeviceKey*, std::uint16_t index);
  Status(NORVALIB_CDECL* DeviceOpen)(DeviceKey*, DeviceObject*);
  Status(NORVALIB_CDECL* DeviceClose)(DeviceObject*);
  std::uint32_t(NORVALIB_CDECL* EepromPresent)(DeviceObject*, Status*);
  Status(NORVALIB_CDECL* EepromReadByOffset)(DeviceObject*, std::uint16_t offset, std::uint32_t*);
  Status(NORVALIB_CDECL* EepromWriteByOffset)(DeviceObject*, std::uint16_t offset, std::uint32_t);
  Status(NORVALIB_CDECL* PciBarProperties)(DeviceObject*, std::uint8_t bar, BarProperties*);
  Status(NORVALIB_CDECL* PciBarMap)(DeviceObject*, std::uint8_t bar, void** address);
  Status(NORVALIB_CDECL* NotificationRegisterFor)(DeviceObject*, Interrupt*, NotifyObject*);
  Status(NORVALIB_CDECL* InterruptEnable)(DeviceObject*, Interrupt*);
  Status(NORVALIB_CDECL* NotificationWait)(DeviceObject*, NotifyObject*, std::uint64_t limit_ms);

  void Bind(EntryPoints& library) {
    library.Require(DeviceFind, "PlxPci_DeviceFind");
    library.Require(DeviceOpen, "PlxPci_DeviceOpen");
    library.Require(DeviceClose, "PlxPci_DeviceClose");
    library.Require(EepromPresent, "PlxPci_EepromPresent");
    library.Require(EepromReadByOffset, "PlxPci_EepromReadByOffset");
    library.Require(EepromWriteByOffset, "PlxPci_EepromWriteByOffset");
    library.Require(PciBarProperties, "PlxPci_PciBarProperties");
    library.Require(PciBarMap, "PlxPci_PciBarMap");
    library.Require(NotificationRegisterFor, "PlxPci_NotificationRegisterFor");
    library.Require(InterruptEnable, "PlxPci_InterruptEnable");
    library.Require(NotificationWait, "PlxPci_NotificationWait");
  }
};

}  // namespace norvalib::plx
