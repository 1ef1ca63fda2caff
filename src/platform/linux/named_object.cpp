#include "platform/linux/named_object.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <limits>
#include <map>
#include <mutex>

#include "platform/linux/descriptor.hpp"
#include "platform/linux/home.hpp"

namespace norvalib {
namespace {

struct alignas(64) Header {
  ObjectKind kind;
  std::uint64_t size;
};

const Header& HeaderOf(const void* memory) { return static_cast<const Header*>(memory)[-1]; }

std::string ObjectFolder() { return HomeFolder() + "objects/"; }

/// Any application may choose a name, so none may lead out of the folder.
std::string ObjectPath(const std::string& name) {
  std::string path = ObjectFolder() + '_';
  for (const char letter : name) {
    switch (letter) {
      case '/': path += "%2F"; break;
      case '%': path += "%25"; break;
      default: path += letter;
    }
  }
  return path;
}

/// Who holds which object, as locks on the bytes of one file, so that thousands of objects cost one
/// descriptor. An object has a range of bytes there. A process may contain this code several times,
/// once in each library, so each copy locks the byte that goes with its own descriptor.
class Holders {
 public:
  explicit operator bool() const { return static_cast<bool>(file_); }

  bool Join(ino_t object) const { return Change(object, F_RDLCK); }
  void Leave(ino_t object) const { Change(object, F_UNLCK); }

  /// Asked in the form that also sees this process's own locks.
  bool Any(ino_t object) const {
    struct flock range = {.l_type = F_WRLCK, .l_start = StartOf(object), .l_len = kRange};
    return fcntl(file_.Get(), F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK;
  }

 private:
  static constexpr off_t kRange = 1 << 20;
  static constexpr ino_t kRanges = std::numeric_limits<off_t>::max() / kRange;

  static off_t StartOf(ino_t object) { return static_cast<off_t>(object % kRanges) * kRange; }

  bool Change(ino_t object, short type) const {
    struct flock byte = {.l_type = type, .l_start = StartOf(object) + file_.Get(), .l_len = 1};
    return fcntl(file_.Get(), F_SETLK, &byte) == 0;
  }

  const Descriptor file_{HomeFolder() + "holders", O_RDWR | O_CREAT};
};

/// Each object is mapped once, so that it has one address.
struct MappedObjects {
  std::recursive_mutex mutex;
  std::map<std::string, std::weak_ptr<void>> by_name;
  std::map<ino_t, std::size_t> mappings;  ///< Two while an old one is on its way out.
  Holders holders;
};

// Never destroyed: closing the holders' file would drop all the locks of the process.
MappedObjects& Mapped() {
  static auto* const objects = new MappedObjects;
  return *objects;
}

void Unmap(Header* header, std::size_t length, ino_t object) {
  munmap(header, length);
  auto& mapped = Mapped();
  const std::lock_guard lock(mapped.mutex);
  if (--mapped.mappings[object] > 0) return;
  mapped.mappings.erase(object);
  mapped.holders.Leave(object);
}

/// Reserving the space now keeps a full disk from becoming a crash at some later access.
bool MakeZeroed(const Descriptor& file, std::uint64_t size) {
  if (size > std::numeric_limits<off_t>::max() - sizeof(Header)) return false;
  const auto length = static_cast<off_t>(sizeof(Header) + size);

  // Events and mutexes come and go with every handle, and emptying a file is slow.
  constexpr std::array<char, 256> kZeros{};
  if (length <= std::ssize(kZeros)) return pwrite(file.Get(), kZeros.data(), length, 0) == length;
  return ftruncate(file.Get(), 0) == 0 && posix_fallocate(file.Get(), 0, length) == 0;
}

std::shared_ptr<Header> MapWhole(const Descriptor& file) {
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return nullptr;
  const auto length = static_cast<std::size_t>(status.st_size);
  if (length < sizeof(Header)) return nullptr;
  void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  if (start == MAP_FAILED) return nullptr;
  ++Mapped().mappings[status.st_ino];
  std::shared_ptr<Header> header(
      static_cast<Header*>(start),
      [length, object = status.st_ino](Header* first) { Unmap(first, length, object); });
  return Mapped().holders.Join(status.st_ino) ? header : nullptr;
}

HeldObject HoldFile(const std::string& path, ObjectKind kind, const ObjectRecipe* recipe) {
  if (recipe) mkdir(ObjectFolder().c_str(), 0777);
  const FolderLock lock(ObjectFolder());
  const Descriptor file(path, O_RDWR | O_NOFOLLOW | (recipe ? O_CREAT : 0));
  struct stat status {};
  if (!lock || !file || !Mapped().holders || fstat(file.Get(), &status) != 0) return {};

  const bool is_new = !Mapped().holders.Any(status.st_ino);
  if (is_new && !(recipe && MakeZeroed(file, recipe->size))) {
    unlink(path.c_str());
    return {};
  }
  const auto header = MapWhole(file);
  if (!header) return {};

  const std::shared_ptr<void> memory(header, header.get() + 1);
  if (is_new) {
    *header = {kind, recipe->size};
    if (recipe->initialise) recipe->initialise(memory.get());
  }
  return {memory, !is_new};
}

}  // namespace

HeldObject HoldObject(const std::string& name, ObjectKind kind, const ObjectRecipe* recipe) {
  auto& mapped = Mapped();
  const std::lock_guard lock(mapped.mutex);

  const auto known = mapped.by_name.find(name);
  HeldObject object{known == mapped.by_name.end() ? nullptr : known->second.lock()};
  if (!object.memory) object = HoldFile(ObjectPath(name), kind, recipe);
  if (!object.memory || HeaderOf(object.memory.get()).kind != kind) return {};

  mapped.by_name[name] = object.memory;
  return object;
}

std::uint64_t ObjectSize(const void* memory) { return HeaderOf(memory).size; }

}  // namespace norvalib
