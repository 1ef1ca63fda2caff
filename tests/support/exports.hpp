#pragma once

#include <functional>

#include "base/can.hpp"

namespace norvalib::test {

/// An export that can be called with a first argument and nothing but zeros and nulls after it.
struct Export {
  template <class First, class... Rest>
  Export(const char* export_name, Result(NORVALIB_CALL* function)(First, Rest...))
      : name(export_name), call([function](std::uint32_t first) {
          if constexpr (std::is_pointer_v<First>) {
            return function(nullptr, Rest{}...);
          } else {
            return function(static_cast<First>(first), Rest{}...);
          }
        }) {}

  Export(const char* export_name, Result(NORVALIB_CALL* function)())
      : name(export_name), call([function](std::uint32_t) { return function(); }) {}

  const char* name;
  std::function<Result(std::uint32_t)> call;
};

#define EXPORT(function) Export(#function, function)

}  // namespace norvalib::test
