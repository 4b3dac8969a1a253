/*
 * Prints the linked library's version and returns 0 only if it equals KELTO_VERSION_STRING.
 */
#include <cstdio>

#include "kelto/Version.h"

int main() {
  std::printf("subproject host: %.*s\n", static_cast<int>(kelto::version().size()), kelto::version().data());
  return kelto::version() == KELTO_VERSION_STRING ? 0 : 1;
}
