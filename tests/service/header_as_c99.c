/* The header needs no other, may be included twice, and gives C the layouts that C++ has. */

#include <norvalib/norvalib.h>

#include <norvalib/norvalib.h>

typedef char MessageSize[sizeof(CanMessage) == 20 ? 1 : -1];
typedef char StatusSize[sizeof(CanStatusBlock) == 32 ? 1 : -1];
typedef char ListEntrySize[sizeof(DeviceListEntry) == 104 ? 1 : -1];
