#pragma once

#include <memory>
#include <string>

#include "kelto/KeltoSdkError.h"

namespace kelto {

// A refused public call stores its error only when the caller handed in a holder; nothing is
// logged for a refusal.
inline void reportError(KeltoSdkErrorPointer* errorPtr, std::string message) {
  if (errorPtr != nullptr) errorPtr->setError(std::make_shared<KeltoSdkError>(std::move(message)));
}

inline void reportError(KeltoSdkErrorPointer* errorPtr, TriggerErrorType type) {
  if (errorPtr != nullptr) reportError(errorPtr, message(type));
}

}  // namespace kelto
