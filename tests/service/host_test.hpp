#pragma once

#include "base/object_names.hpp"
#include "support/product_test.hpp"

namespace norvalib::test {

using Host = ProductTest;

/// An application that attaches, and ends.
extern const Role kVisitor;

/// The running service's process; 0 when there is none.
inline ProcessId ServiceProcess() {
  const SectionView section = OpenGlobalMapping();
  return section ? section->Handles.ServicePid.load() : 0;
}

}  // namespace norvalib::test
