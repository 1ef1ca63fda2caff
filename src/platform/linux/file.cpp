/*
 * Implements files and folders with POSIX calls. A File holds its Descriptor behind a
 * shared_ptr<void>, and the methods fetch the number through NumberOf. Paths pass through
 * NativePath first, which turns backslashes into slashes.
 */
#include "platform/file.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "platform/encoding.hpp"
#include "platform/linux/descriptor.hpp"

namespace norvalib {
namespace {

int NumberOf(const std::shared_ptr<void>& file) {
  // On an empty File the system calls get -1 and fail, so the methods need no check of their own.
  // Writing zero bytes still succeeds, as no call is made.
  return file ? static_cast<Descriptor*>(file.get())->Get() : -1;
}

int FlagsFor(File::Mode mode) {
  if (mode == File::Mode::Read) return O_RDONLY;
  return O_WRONLY | O_CREAT | (mode == File::Mode::Append ? O_APPEND : O_TRUNC);
}

bool IsFolder(const Descriptor& file) {
  // Linux opens a folder for reading without complaint, so Open has to ask.
  struct stat status {};
  return fstat(file.Get(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// Calls read or write until all bytes have passed or no more will. Gives the number that did.
template <class Call, class Byte>
std::size_t Transfer(Call call, int file, std::span<Byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A call may pass fewer bytes than asked: 10 bytes may take a step of 6 and one of 4.
    const auto step = Uninterrupted([&] { return call(file, &bytes[done], bytes.size() - done); });
    // 0 is the end of the file when reading, and -1 an error.
    if (step <= 0) break;
    done += static_cast<std::size_t>(step);
  }
  return done;
}

}  // namespace

// Without O_NONBLOCK the name of a FIFO would make the caller wait for ever.
File File::Open(const std::string& path, Mode mode) {
  File file;
  auto opened = std::make_shared<Descriptor>(NativePath(path), FlagsFor(mode) | O_NONBLOCK);
  // Copies of a File share this descriptor and its position, and the last one closes it.
  if (*opened && !IsFolder(*opened)) file.file_ = std::move(opened);
  return file;
}

File File::Open(const std::u16string& path, Mode mode) { return Open(ToNarrow(path), mode); }

std::size_t File::Read(std::span<std::byte> buffer) {
  return Transfer(read, NumberOf(file_), buffer);
}

bool File::Write(std::span<const std::byte> bytes) {
  return Transfer(write, NumberOf(file_), bytes) == bytes.size();
}

bool File::Seek(std::uint64_t position) {
  return lseek(NumberOf(file_), static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::optional<std::uint64_t> File::Size() const {
  struct stat status {};
  if (fstat(NumberOf(file_), &status) != 0) return std::nullopt;
  return status.st_size;
}

bool File::Truncate(std::uint64_t size) {
  // ftruncate leaves the position where it was; without the seek, a later write could leave a gap
  // of zeros.
  return ftruncate(NumberOf(file_), static_cast<off_t>(size)) == 0 && Seek(size);
}

std::u16string AbsolutePath(const std::u16string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(NativePath(ToNarrow(path)), error);
  // On an error the path comes back as it was given.
  return error ? path : ToUtf16(absolute.string());
}

bool MakeFolder(const std::string& path) {
  return mkdir(NativePath(path).c_str(), 0777) == 0 || errno == EEXIST;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(NativePath(folder), ignored)) {
    if (!entry.is_directory(ignored)) names.push_back(entry.path().filename());
  }
  return names;
}

bool RemoveFile(const std::string& path) { return unlink(NativePath(path).c_str()) == 0; }

std::optional<std::uint64_t> FreeDiskSpace(const std::string& folder) {
  std::error_code error;
  const auto space = std::filesystem::space(NativePath(folder), error);
  if (error) return std::nullopt;
  // Unlike free, available leaves out the blocks reserved for privileged processes.
  return space.available;
}

}  // namespace norvalib
