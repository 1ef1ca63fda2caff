// The host among Linux's signals and pipes.

#include <poll.h>
#include <unistd.h>

#include <csignal>

#include "platform/linux/descriptor.hpp"
#include "service/host_test.hpp"

namespace norvalib::test {
namespace {

TEST_F(Host, EndsInGoodOrderOnASignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    StartHost();
    kill(static_cast<pid_t>(host->Id()), signal);
    EXPECT_EQ(host->Wait(), 0);
  }
}

TEST_F(Host, KeepsNoPipeOfTheApplicationThatBroughtItUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const Descriptor output(ends[0]);
  {
    const Descriptor inherited(ends[1]);
    Arguments command = kVisitor.Command();
    const std::string redirected = "exec \"$@\" >&" + std::to_string(ends[1]) + " 2>&1";
    command.insert(command.begin(), {"bash", "-c", redirected, "bash"});
    ASSERT_EQ(ChildProcess(command).Wait(), 0);
  }
  pollfd closed{.fd = output.Get()};
  EXPECT_EQ(poll(&closed, 1, 0), 1);
  EXPECT_TRUE(IsProcessAlive(ServiceProcess()));
}

}  // namespace
}  // namespace norvalib::test
