#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kelto/Export.h"

namespace kelto {

// The error of a refused public call.
class KELTO_API KeltoSdkError {
 public:
  explicit KeltoSdkError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The caller's holder for the error of a refused call: pass its address as the last argument of
// a fallible operation. A refusal stores its error here; a success leaves whatever is stored, so
// an error of an earlier refused call stays until the caller replaces it.
class KELTO_API KeltoSdkErrorPointer {
 public:
  KeltoSdkErrorPointer() = default;
  static std::shared_ptr<KeltoSdkErrorPointer> create() { return std::make_shared<KeltoSdkErrorPointer>(); }

  const std::shared_ptr<KeltoSdkError>& error() const { return error_; }
  void setError(std::shared_ptr<KeltoSdkError> error) { error_ = std::move(error); }

 private:
  std::shared_ptr<KeltoSdkError> error_;
};

// Refusals of the trigger and condition builders and of the geofence validation.
enum class TriggerErrorType : int {
  MissingCustomGeofences = 100,
  TooManyCustomGeofences = 101,
  FartherThanTooClose = 102,
  GeofenceTooSmall = 103,
};

inline constexpr int rawValue(TriggerErrorType type) { return static_cast<int>(type); }
inline constexpr std::optional<TriggerErrorType> triggerErrorTypeFromRawValue(int raw) {
  if (raw < 100 || raw > 103) return std::nullopt;
  return static_cast<TriggerErrorType>(raw);
}
// The text a refusal of that kind stores.
KELTO_API std::string message(TriggerErrorType type);

}  // namespace kelto
