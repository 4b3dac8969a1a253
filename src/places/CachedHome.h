#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "kelto/PersonalizedPlace.h"
#include "platform/Sync.h"
#include "platform/UserDefaults.h"

namespace kelto {

// The stored home, decoded once and kept for the rounding rule, which needs it for every
// position the library records. It is observably the same as reading the store each time: every
// lookup first asks the store whether anything changed since the home was decoded (a write by
// this process, or a commit by another process of the installation) and decodes again if so.
// The process graph keeps one over the standard user defaults and hands it to the components that
// round every position they record.
class CachedHome {
 public:
  explicit CachedHome(platform::UserDefaults& store);

  // The stored home as the home store would answer it: null when none is stored or what is
  // stored does not decode to a place with a location.
  std::shared_ptr<const PersonalizedPlace> home();

 private:
  platform::UserDefaults& store_;
  platform::Mutex m_;
  std::optional<platform::UserDefaults::ChangeStamp> stamp_ GUARDED_BY(m_);
  std::shared_ptr<const PersonalizedPlace> home_ GUARDED_BY(m_);
};

}  // namespace kelto
