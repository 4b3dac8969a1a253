#pragma once

#include <memory>
#include <vector>

#include "kelto/Place.h"
#include "places/ObfuscateUtil.h"

namespace kelto {

// Rounds every home place the host receives; everything else passes as the same object.
class PlaceObfuscator {
 public:
  PlaceObfuscator();
  explicit PlaceObfuscator(std::shared_ptr<ObfuscateUtil> obfuscateUtil);

  // obfuscatePlace of each place, same order, same count.
  std::vector<std::shared_ptr<Place>> obfuscatePlaces(const std::vector<std::shared_ptr<Place>>& places) const;
  // A home PersonalizedPlace: a new one with rounded coordinates, same radius. Anything else
  // (a null entry included): the same object.
  std::shared_ptr<Place> obfuscatePlace(const std::shared_ptr<Place>& place) const;

 private:
  std::shared_ptr<ObfuscateUtil> obfuscateUtil_;
};

}  // namespace kelto
