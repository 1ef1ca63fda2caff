// A library with state, which shows whether it has been loaded anew.

#include <norvalib/norvalib.h>

extern "C" NORVALIB_API Add(int32_t amount) {
  static int32_t sum = 0;
  return sum += amount;
}
