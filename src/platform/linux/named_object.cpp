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

/// Each object is mapped once per process, so that it has one address.
struct MappedObjects {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<void>> by_name;
};

MappedObjects& Mapped() {
  static auto* const objects = new MappedObjects;
  return *objects;
}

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

bool IsLeftover(const Descriptor& file) { return file.Flock(LOCK_EX | LOCK_NB); }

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
  return {static_cast<Header*>(start), [length](Header* header) { munmap(header, length); }};
}

HeldObject HoldFile(const std::string& path, ObjectKind kind, const ObjectRecipe* recipe) {
  if (recipe) mkdir(ObjectFolder().c_str(), 0777);
  const FolderLock lock(ObjectFolder());
  const Descriptor file(path, O_RDWR | O_NOFOLLOW | (recipe ? O_CREAT : 0));
  if (!lock || !file) return {};

  const bool is_new = IsLeftover(file);
  if (is_new && !(recipe && MakeZeroed(file, recipe->size))) {
    unlink(path.c_str());
    return {};
  }
  const auto header = file.Flock(LOCK_SH) ? MapWhole(file) : nullptr;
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
