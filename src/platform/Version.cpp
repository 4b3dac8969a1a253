#include "kelto/Version.h"

namespace kelto {

// Compiled into the library, so a host reads the version of the library it actually loaded.
std::string_view version() noexcept { return KELTO_VERSION_STRING; }

}  // namespace kelto
