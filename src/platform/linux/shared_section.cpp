#include "platform/shared_section.hpp"

#include <algorithm>
#include <array>

#include "platform/linux/named_object.hpp"

namespace norvalib {
namespace {

/// What Windows accepts for a section: read-only, read-write and copy-on-write, executable or not.
bool IsPageProtection(std::uint32_t protection) {
  constexpr std::array<std::uint32_t, 6> kAccepted = {0x02, 0x04, 0x08, 0x20, 0x40, 0x80};
  return std::ranges::count(kAccepted, protection & 0xFF) != 0;
}

}  // namespace

SharedSection SharedSection::Create(const std::string& name, std::uint64_t size,
                                    std::uint32_t protection) {
  SharedSection section;
  if (size == 0 || !IsPageProtection(protection)) return section;
  const ObjectRecipe recipe{size};
  const HeldObject held = HoldObject(name, ObjectKind::Section, &recipe);
  section.object_ = held.memory;
  section.existed_ = held.existed;
  return section;
}

SharedSection SharedSection::Open(const std::string& name) {
  SharedSection section;
  section.object_ = HoldObject(name, ObjectKind::Section).memory;
  return section;
}

std::shared_ptr<void> SharedSection::Map(std::size_t size) const {
  return object_ && size <= ObjectSize(object_.get()) ? object_ : nullptr;
}

}  // namespace norvalib
