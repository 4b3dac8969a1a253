#pragma once

#include <cstdlib>
#include <string>

#include "foundation/Tracer.h"
#include "kelto/PlatformConfig.h"

namespace kelto::fuzz {

// The platform over a fresh temporary documents directory, so that the lines the library writes
// while it decodes stay out of any real one, and Tracer's events are dropped instead of building
// the event recorders for every input.
inline void quietPlatform() {
  const char* parent = std::getenv("TMPDIR");
  std::string directory = std::string(parent && *parent ? parent : "/tmp") + "/kelto-fuzz-XXXXXX";
  if (!::mkdtemp(directory.data())) std::abort();
  PlatformConfig config;
  config.documentsDirectory = directory;
  if (!configurePlatform(std::move(config))) std::abort();
  Tracer::setEventWriterForTesting([](TraceLevel, const JsonValue&) {});
}

}  // namespace kelto::fuzz
