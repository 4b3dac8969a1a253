#pragma once

#include <optional>

namespace kelto {

// Whether a download of points of interest succeeded.
enum class PoiDownloadResultType : int {
  Success = 1,
  Failure = 2,
};

inline constexpr int rawValue(PoiDownloadResultType type) { return static_cast<int>(type); }
// Only 1 and 2 name a type.
inline constexpr std::optional<PoiDownloadResultType> poiDownloadResultTypeFromRawValue(int raw) {
  if (raw == 1) return PoiDownloadResultType::Success;
  if (raw == 2) return PoiDownloadResultType::Failure;
  return std::nullopt;
}

}  // namespace kelto
