#include "platform/shared_section.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {

SharedSection SharedSection::Create(const std::string& name, std::uint64_t size,
                                    std::uint32_t protection) {
  const HANDLE handle =
      CreateFileMappingA(INVALID_HANDLE_VALUE, SharedSecurityAttributes(), protection,
                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), name.c_str());
  SharedSection section;
  section.existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
  section.object_ = OwnHandle(handle);
  return section;
}

SharedSection SharedSection::Open(const std::string& name) {
  SharedSection section;
  section.object_ = OwnHandle(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()));
  return section;
}

// A view alone keeps the memory but not the name, so it holds the handle too.
std::shared_ptr<void> SharedSection::Map(std::size_t size) const {
  void* view = object_ ? MapViewOfFile(object_.get(), FILE_MAP_WRITE, 0, 0, size) : nullptr;
  if (!view) return nullptr;
  return {view, [handle = object_](void* start) { UnmapViewOfFile(start); }};
}

}  // namespace norvalib
