// Foreign bytes for the keyed-archive decoder, over every class the library archives. Nothing may
// crash, leak or overflow; whatever decodes must archive again to bytes that decode to the same
// archive, as a stored object does across a relaunch.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "api/PlaceArchives.h"
#include "platform/KeyedArchive.h"
#include "scheduling/OneTimeAlarm.h"
#include "sensing/LocationReading.h"

using namespace kelto;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietPlatform();
  registerPlaceArchiveClasses();
  OneTimeAlarm::registerForArchiving();
  LocationReading::registerForArchiving();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::Bytes bytes(data, data + size);
  if (auto object = platform::Archiver::unarchive(bytes)) {
    const platform::Bytes again = platform::Archiver::archive(object);
    const auto back = platform::Archiver::unarchive(again);
    if (!back || platform::Archiver::archive(back) != again) __builtin_trap();
  }
  if (auto list = platform::Archiver::unarchiveList(bytes)) {
    const platform::Bytes again = platform::Archiver::archiveList(*list);
    const auto back = platform::Archiver::unarchiveList(again);
    if (!back || platform::Archiver::archiveList(*back) != again) __builtin_trap();
  }
  return 0;
}
