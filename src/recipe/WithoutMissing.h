#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Tracer.h"

namespace kelto {

// The members of a builder's list that the model can use, in order. A missing one is dropped once
// here, with one line naming how many, so nothing built from the list ever reaches for it.
template <class T, class Usable>
std::vector<std::shared_ptr<T>> withoutMissing(std::vector<std::shared_ptr<T>> list, Usable usable, const char* source,
                                               const char* what) {
  std::vector<std::shared_ptr<T>> kept;
  kept.reserve(list.size());
  for (auto& item : list) {
    if (item && usable(*item)) kept.push_back(std::move(item));
  }
  if (kept.size() != list.size()) {
    Tracer::logError(source, "init", "dropped " + std::to_string(list.size() - kept.size()) + " missing " + what);
  }
  return kept;
}

}  // namespace kelto
