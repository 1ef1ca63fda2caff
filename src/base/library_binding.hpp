#pragma once

#include <string>

#include "base/can.hpp"
#include "platform/compiler.hpp"
#include "platform/shared_library.hpp"

// A vendor's library is described by a struct of function pointers that can bind itself:
//
//   struct VendorApi {
//     std::int32_t(NORVALIB_STDCALL* Open)(std::uint32_t channel);
//     void Bind(EntryPoints& library) { library.Require(Open, "vendorOpen"); }
//   };

namespace norvalib {

class EntryPoints {
 public:
  explicit EntryPoints(const SharedLibrary& library) : library_(library) {}

  template <class Function>
  void Require(Function*& entry, const char* name) {
    Allow(entry, name);
    complete_ &= entry != nullptr;
  }

  /// The entry is null when the library lacks it.
  template <class Function>
  void Allow(Function*& entry, const char* name) {
    entry = library_.Find<Function>(name);
  }

  /// Entry points that nobody calls, but without which it is not the library that was meant.
  void RequireUncalled(std::initializer_list<const char*> names) {
    for (const char* name : names) complete_ &= library_.Find<void()>(name) != nullptr;
  }

  bool Complete() const { return complete_; }

 private:
  const SharedLibrary& library_;
  bool complete_ = true;
};

/// A loaded library with its entry points. No thread may be inside it when it is unloaded.
template <class Api>
class BoundLibrary {
 public:
  /// Does nothing when it is loaded. ErrDriverNotLoadable, or ErrDllFunctionMissing; after either
  /// it is not loaded.
  Result Load(const std::string& name) {
    if (library_) return CanOk;
    SharedLibrary library = SharedLibrary::Load(name);
    if (!library) return ErrDriverNotLoadable;
    EntryPoints entries(library);
    Api api{};
    api.Bind(entries);
    if (!entries.Complete()) return ErrDllFunctionMissing;
    api_ = api;
    library_ = std::move(library);
    return CanOk;
  }

  void Unload() { *this = {}; }

  explicit operator bool() const { return static_cast<bool>(library_); }
  const Api* operator->() const { return &api_; }
  const Api& operator*() const { return api_; }

 private:
  SharedLibrary library_;
  Api api_{};
};

}  // namespace norvalib
