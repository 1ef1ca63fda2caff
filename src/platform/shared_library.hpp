#pragma once

#include <memory>
#include <string>

namespace norvalib {

/// A library loaded at run time, until its last holder lets go. Its names bind to nothing else.
class SharedLibrary {
 public:
  SharedLibrary() = default;

  /// Takes a Windows name or path. On Linux "X.dll" and "X" stand for "libX.so", and a bare name
  /// is looked for beside the program, then beside this code, then wherever the system looks.
  /// Empty on failure.
  static SharedLibrary Load(const std::string& name);

  explicit operator bool() const { return module_ != nullptr; }

  /// Null when the library is empty or lacks the name.
  template <class Function>
  Function* Find(const char* name) const {
    return reinterpret_cast<Function*>(FindAddress(name));
  }

 private:
  using Address = void (*)();
  Address FindAddress(const char* name) const;

  std::shared_ptr<void> module_;
};

}  // namespace norvalib
