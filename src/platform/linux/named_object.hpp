#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A named object is a mapped file in the home folder. Each process that holds it has a lock to show
// for it, which the kernel drops when the process ends. A file that nobody holds is a leftover, and
// counts as missing.

namespace norvalib {

enum class ObjectKind : std::uint32_t { Event = 1, Mutex, Section };

struct ObjectRecipe {
  std::uint64_t size;

  /// Runs on the zeroed memory of a new object, before any other process can see it.
  std::function<void(void*)> initialise;
};

struct HeldObject {
  /// Null when the object is missing, is of another kind, or cannot be made.
  std::shared_ptr<void> memory;
  bool existed = true;
};

/// Opens the object, or makes it when there is a recipe.
HeldObject HoldObject(const std::string& name, ObjectKind kind,
                      const ObjectRecipe* recipe = nullptr);

/// The size that the object with this memory was made with.
std::uint64_t ObjectSize(const void* memory);

}  // namespace norvalib
