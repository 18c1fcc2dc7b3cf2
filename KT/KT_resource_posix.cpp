// Resources without a table: Linux modules carry theirs as an embedded
// table, so there is nothing else to load from.
#include "KT/KT_cfuncs.h"

KT_result KT_platform_resource(const char*, const unsigned char**, std::size_t*) {
  return KT_ERROR_RESOURCE_CANNOT_LOAD;
}
