#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace norvalib {

/// Repeats a system call that a signal interrupted.
template <class Call>
auto Uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

inline std::string NativePath(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

/// Owns a file descriptor, which no child process inherits.
class Descriptor {
 public:
  explicit Descriptor(int number) : number_(number) {}
  Descriptor(const std::string& path, int flags)
      : number_(Uninterrupted([&] { return open(path.c_str(), flags | O_CLOEXEC, 0666); })) {}

  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  ~Descriptor() {
    if (*this) close(number_);
  }

  explicit operator bool() const { return number_ >= 0; }
  int Get() const { return number_; }

  bool Flock(int operation) const {
    return Uninterrupted([&] { return flock(number_, operation); }) == 0;
  }

 private:
  int number_;
};

/// Excludes every other thread and process that locks the same folder.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : folder_(folder, O_RDONLY | O_DIRECTORY), held_(folder_ && folder_.Flock(LOCK_EX)) {}

  // Closing is not enough: a child that is just being started has a copy of the descriptor.
  ~FolderLock() { folder_.Flock(LOCK_UN); }

  explicit operator bool() const { return held_; }

 private:
  Descriptor folder_;
  bool held_;
};

}  // namespace norvalib
