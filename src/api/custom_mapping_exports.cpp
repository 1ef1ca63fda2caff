// Mappings that the service makes for applications, which may not make global ones themselves.

#include "api/call.hpp"

using namespace norvalib;

namespace {

constexpr Millis kServeLimit = 5s;

bool Exists(const Section& section, std::string_view name) {
  return std::ranges::any_of(section.CustomSharedMemTable, [&](const CustomMapEntry& entry) {
    return entry.state == CustomMapState::Created && entry.name.Load() == name;
  });
}

CustomMapEntry* FindFreeEntry(Section& section) {
  for (CustomMapEntry& entry : section.CustomSharedMemTable) {
    if (entry.state == CustomMapState::Free) return &entry;
  }
  return nullptr;
}

void Describe(CustomMapEntry& entry, std::string_view name, std::uint32_t size_high,
              std::uint32_t size_low, std::uint32_t protection) {
  entry.name.Store(name);
  entry.size_high = size_high;
  entry.size_low = size_low;
  entry.protection = protection;
}

void Serve(CustomMapEntry& entry) {
  const std::uint64_t size = std::uint64_t{entry.size_high} << 32 | entry.size_low;
  if (auto mapping = SharedSection::Create(entry.name.Load(), size, entry.protection)) {
    ProcessState::Get().KeepCustomMapping(std::move(mapping));
    entry.state = CustomMapState::Created;
  } else {
    Describe(entry, "", 0, 0, 0);
    entry.state = CustomMapState::Free;
  }
}

}  // namespace

NORVALIB_API createCustomSharedMemory(const char* name, uint32_t size_high, uint32_t size_low,
                                      uint32_t protection) {
  return Call::Unrecorded().OnSection(ErrInvalidParameter, [&](Section& section) {
    if (!name) return ErrInvalidParameter;
    const NamedLock lock = WaitNamedMutex(kCustomMapMutexName);
    if (!lock) return ErrMutexTimeout;
    if (Exists(section, name)) return ErrIdEnabled;
    CustomMapEntry* entry = FindFreeEntry(section);
    if (!entry) return ErrNoFreeHandle;
    if (std::string_view(name).size() > kMaxCustomMapNameLength) return ErrInvalidParameter;

    Describe(*entry, name, size_high, size_low, protection);
    entry->state = CustomMapState::Requested;
    WaitUntil([&] { return entry->state != CustomMapState::Requested; }, kServeLimit, 10ms);
    return entry->state == CustomMapState::Created ? CanOk : ErrGeneral;
  });
}

NORVALIB_API _createCusSharedMemNORVALIX() {
  return Guarded([] {
    Section* section = ProcessState::Get().Shared();
    if (!section) return CanOk;
    for (CustomMapEntry& entry : section->CustomSharedMemTable) {
      if (entry.state == CustomMapState::Requested) Serve(entry);
    }
    return CanOk;
  });
}
