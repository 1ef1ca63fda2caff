#pragma once

#include "base/object_names.hpp"
#include "support/product_test.hpp"

namespace norvalib::test {

using Host = ProductTest;

/// An application that attaches, and ends.
extern const Role kVisitor;

/// Blocks until the system has released what a host that has ended was holding.
inline void AwaitRelease() {
  ASSERT_TRUE(Eventually([] { return !NamedMutex::Open(kOpenMutexName); }));
}

/// The running service's process; 0 when there is none.
inline ProcessId ServiceProcess() {
  const SectionView section = OpenGlobalMapping();
  return section ? section->Handles.ServicePid.load() : 0;
}

}  // namespace norvalib::test
