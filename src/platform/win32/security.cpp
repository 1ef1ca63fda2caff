#include "platform/win32/windows.hpp"

#include <sddl.h>

namespace norvalib {
namespace {

// 0x120007 is SYNCHRONIZE, READ_CONTROL and the three lowest rights: to query any of the objects,
// to signal an event, and to map a section for reading and writing.
constexpr char kDescriptor[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120007;;;AU)";

/// Holds the descriptor itself, so that there is nothing to free when the library is unloaded.
struct Attributes {
  Attributes() {
    PSECURITY_DESCRIPTOR built = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kDescriptor, SDDL_REVISION_1, &built,
                                                              &size)) {
      return;
    }
    if (size <= sizeof descriptor) {
      CopyMemory(descriptor, built, size);
      attributes.lpSecurityDescriptor = descriptor;
    }
    LocalFree(built);
  }

  alignas(DWORD) BYTE descriptor[256]{};
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
};

}  // namespace

SECURITY_ATTRIBUTES* SharedSecurityAttributes() {
  static Attributes shared;
  return shared.attributes.lpSecurityDescriptor ? &shared.attributes : nullptr;
}

}  // namespace norvalib
