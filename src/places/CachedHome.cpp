#include "places/CachedHome.h"

#include "api/PlaceArchives.h"
#include "foundation/Extensions.h"
#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

CachedHome::CachedHome(platform::UserDefaults& store) : store_(store) {}

std::shared_ptr<const PersonalizedPlace> CachedHome::home() {
  platform::MutexLock lock(&m_);
  // The stamp is read before the value: a change that lands in between makes the next lookup
  // decode again, never keeps an older home.
  const auto stamp = store_.changeStamp();
  if (stamp && stamp_ && *stamp == *stamp_) return home_;
  registerPlaceArchiveClasses();
  auto place = UserDefaultsExtensions::getObject<PersonalizedPlace>(PersonalizedPlacesRepository::HomeKey, store_);
  home_ = place && place->location() ? std::shared_ptr<const PersonalizedPlace>(std::move(place)) : nullptr;
  stamp_ = stamp;
  return home_;
}

}  // namespace kelto
