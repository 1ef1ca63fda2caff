#pragma once

#include "base/section.hpp"
#include "support/bus.hpp"
#include "support/child_process.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {

/// A test of the product as it is shipped: the built library, with the host as a process of its
/// own.
///
/// A process that has attached stays attached to that one service, so the test's own process makes
/// no call of the library. Its applications are child processes.
class ProductTest : public MachineTest {
 public:
  static std::string HostProgram() { return ProductFolder() + "norvalib-service"; }

  /// Blocks until the service accepts applications.
  void StartHost() {
    host.emplace(Arguments{HostProgram()});
    ASSERT_TRUE(Eventually([] {
      const SectionView section = OpenGlobalMapping();
      return section && section->Handles.ServiceReady;
    }));
  }

  /// Also for a host that an application has brought up. Blocks until it has ended.
  void StopHost() {
    EXPECT_EQ(ChildProcess({HostProgram(), "--stop"}).Wait(), 0);
    if (host) {
      EXPECT_EQ(host->Wait(), 0);
    }
    host.reset();
  }

  /// Runs an application to its end, and expects all its expectations to hold.
  static void RunApplication(const Role& role, const Arguments& arguments = {}) {
    EXPECT_EQ(ChildProcess(role, arguments).Wait(), 0);
  }

  std::optional<ChildProcess> host;

 protected:
  void TearDown() override { StopHost(); }
};

}  // namespace norvalib::test
