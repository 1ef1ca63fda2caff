#include "platform/file.hpp"

#include "platform/encoding.hpp"
#include "platform/win32/windows.hpp"

namespace norvalib {
namespace {

struct OpenFlags {
  DWORD access, sharing, disposition;
};

OpenFlags FlagsFor(File::Mode mode) {
  switch (mode) {
    case File::Mode::Replace: return {GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS};
    case File::Mode::Append: return {FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS};
    default: return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING};
  }
}

}  // namespace

File File::Open(const std::string& path, Mode mode) { return Open(ToUtf16(path), mode); }

// The name may lead to a pipe, whose server must not get to act with the service's rights.
File File::Open(const std::u16string& path, Mode mode) {
  constexpr DWORD kAttributes = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;
  const OpenFlags flags = FlagsFor(mode);
  File file;
  file.file_ = OwnHandle(CreateFileW(ToWide(path).c_str(), flags.access, flags.sharing, nullptr,
                                     flags.disposition, kAttributes, nullptr));
  return file;
}

std::size_t File::Read(std::span<std::byte> buffer) {
  DWORD done = 0;
  return ReadFile(file_.get(), buffer.data(), buffer.size(), &done, nullptr) ? done : 0;
}

bool File::Write(std::span<const std::byte> bytes) {
  DWORD done = 0;
  return WriteFile(file_.get(), bytes.data(), bytes.size(), &done, nullptr) && done == bytes.size();
}

bool File::Seek(std::uint64_t position) {
  const LARGE_INTEGER distance{.QuadPart = static_cast<LONGLONG>(position)};
  return SetFilePointerEx(file_.get(), distance, nullptr, FILE_BEGIN);
}

std::optional<std::uint64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_.get(), &size)) return std::nullopt;
  return size.QuadPart;
}

bool File::Truncate(std::uint64_t size) { return Seek(size) && SetEndOfFile(file_.get()); }

std::u16string AbsolutePath(const std::u16string& path) {
  const std::wstring wide = ToWide(path);
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), full.size(), full.data(), nullptr);
  return length == 0 || length >= full.size() ? path : ToUtf16(full.substr(0, length));
}

bool MakeFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  WIN32_FIND_DATAA entry{};
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {};
  const std::shared_ptr<void> closer(search, FindClose);
  std::vector<std::string> names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  return names;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()); }

std::optional<std::uint64_t> FreeDiskSpace(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace norvalib
