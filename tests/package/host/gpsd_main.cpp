// A host of the gpsd source without CMake: compiled and linked with what pkg-config says about
// kelto_gpsd. Without a platform the source refuses to start, so no gpsd is needed.
#include <cstdio>

#include "kelto/GpsdSource.h"
#include "kelto/KeltoSdkError.h"

int main() {
  kelto::KeltoSdkErrorPointer error;
  auto source = kelto::GpsdSource::start(nullptr, {}, &error);
  if (source || !error.error()) return 1;
  std::printf("pkg-config gpsd host: refused: %s\n", error.error()->message().c_str());
  return 0;
}
