#include "base/section.hpp"

#include "base/object_names.hpp"
#include "platform/shared_section.hpp"

namespace norvalib {
namespace {

SectionView ViewOf(const SharedSection& mapping) {
  return std::static_pointer_cast<Section>(mapping.Map(GetSharedMemorySize()));
}

}  // namespace

Result CreateGlobalMapping(SectionView& view) {
  const auto mapping = SharedSection::Create(SectionName(), GetSharedMemorySize());
  if (!mapping) return ErrSharedMemCreate;
  if (mapping.Existed()) return ErrSharedMemExists;
  view = ViewOf(mapping);
  return view ? CanOk : ErrSharedMemExists;
}

SectionView OpenGlobalMapping() { return ViewOf(SharedSection::Open(SectionName())); }

bool GlobalMappingExists() { return static_cast<bool>(SharedSection::Open(SectionName())); }

}  // namespace norvalib
