#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Narrow paths are in the system's own code page. A backslash is a separator on both targets.

namespace norvalib {

/// An open file, unbuffered and without any translation of line ends.
class File {
 public:
  enum class Mode {
    Read,     ///< An existing file, which others may go on writing.
    Replace,  ///< A new or emptied file, which others may read.
    Append,   ///< A new or existing file, at its end.
  };

  /// Empty on failure.
  static File Open(const std::string& path, Mode mode);
  static File Open(const std::u16string& path, Mode mode);

  explicit operator bool() const { return file_ != nullptr; }

  /// The number of bytes read: fewer than asked for at the end of the file or on an error.
  std::size_t Read(std::span<std::byte> buffer);

  /// False unless every byte was written.
  bool Write(std::span<const std::byte> bytes);
  bool Write(std::string_view text) { return Write(std::as_bytes(std::span(text))); }

  bool Seek(std::uint64_t position);
  std::optional<std::uint64_t> Size() const;

  /// Cuts the file to that size and goes on from there.
  bool Truncate(std::uint64_t size);

 private:
  std::shared_ptr<void> file_;
};

/// The path as seen from any current folder.
std::u16string AbsolutePath(const std::u16string& path);

/// Makes one folder. True also when it was there.
bool MakeFolder(const std::string& path);

/// The names of the files in a folder, without its subfolders.
std::vector<std::string> ListFiles(const std::string& folder);

bool RemoveFile(const std::string& path);

/// The bytes that this process may still write on the drive of the folder.
std::optional<std::uint64_t> FreeDiskSpace(const std::string& folder);

/// A path is its folder, up to and with the last separator, followed by its file name.
inline std::string FolderOf(const std::string& path) {
  return path.substr(0, path.find_last_of("\\/") + 1);
}
inline std::string FileNameOf(const std::string& path) {
  return path.substr(path.find_last_of("\\/") + 1);
}

}  // namespace norvalib
