#pragma once

#include <string_view>

#include "kelto/Export.h"

/// @file
/// The library's version. The build reads these three numbers from here, so this is the one
/// place the version is written.

/// The major version: a host built against one major version links with any library of it.
#define KELTO_VERSION_MAJOR 1
/// The minor version: grows with additions that keep the interface compatible.
#define KELTO_VERSION_MINOR 0
/// The patch version: grows with fixes that change no interface.
#define KELTO_VERSION_PATCH 0
/// @cond
#define KELTO_VERSION_TEXT_(x) #x
#define KELTO_VERSION_TEXT(x) KELTO_VERSION_TEXT_(x)
/// @endcond
/// The version as "major.minor.patch", the form the package and kelto::version() use.
#define KELTO_VERSION_STRING              \
  KELTO_VERSION_TEXT(KELTO_VERSION_MAJOR) \
  "." KELTO_VERSION_TEXT(KELTO_VERSION_MINOR) "." KELTO_VERSION_TEXT(KELTO_VERSION_PATCH)
/// The version as one comparable number: major * 10000 + minor * 100 + patch.
#define KELTO_VERSION (KELTO_VERSION_MAJOR * 10000 + KELTO_VERSION_MINOR * 100 + KELTO_VERSION_PATCH)

namespace kelto {

/// Returns the version of the library the host runs with, as "major.minor.patch". It may differ
/// from KELTO_VERSION_STRING, the version of the headers the host was built with, when a shared
/// library was replaced by a compatible one.
KELTO_API std::string_view version() noexcept;

}  // namespace kelto
