/*
 * Holds the outcome of a download around a location as values fixed at construction. The two
 * shorter constructors delegate to the full one and fill in what their outcome lacks: an error
 * text brings an empty list and Failure, a list brings Success and an empty text.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detection/PoiDownloadResultType.h"
#include "kelto/Location.h"
#include "kelto/PoiPlace.h"

namespace kelto {

// The points of interest downloaded around a location, or why none could be.
class PoiDownloadResult {
 public:
  // The type is stored as given, not derived from the list, so a Success may hold no places.
  PoiDownloadResult(std::vector<std::shared_ptr<PoiPlace>> pois, PoiDownloadResultType type, std::string error,
                    std::shared_ptr<Location> location)
      : pois_(std::move(pois)), type_(type), error_(std::move(error)), location_(std::move(location)) {}
  // A failure: no places.
  PoiDownloadResult(std::string error, std::shared_ptr<Location> location)
      : PoiDownloadResult({}, PoiDownloadResultType::Failure, std::move(error), std::move(location)) {}
  // A success: no error text.
  PoiDownloadResult(std::vector<std::shared_ptr<PoiPlace>> pois, std::shared_ptr<Location> location)
      : PoiDownloadResult(std::move(pois), PoiDownloadResultType::Success, std::string(), std::move(location)) {}

  // A reference into this object: keep the result alive while using it.
  const std::vector<std::shared_ptr<PoiPlace>>& pois() const { return pois_; }
  PoiDownloadResultType type() const { return type_; }
  const std::string& error() const { return error_; }
  const std::shared_ptr<Location>& location() const { return location_; }

 private:
  const std::vector<std::shared_ptr<PoiPlace>> pois_;
  const PoiDownloadResultType type_;
  const std::string error_;
  const std::shared_ptr<Location> location_;
};

}  // namespace kelto
