#include "kelto/ConditionalElement.h"

#include "recipe/IConditionalElementInternal.h"

namespace kelto {

ConditionalElement::ConditionalElement(InternalFactory makeInternal)
    : makeInternal_(std::move(makeInternal)), internalModifier_(makeInternal_ ? makeInternal_() : nullptr) {}

std::shared_ptr<IConditionalElementInternal> ConditionalElement::makeInternalModifier() const {
  return makeInternal_ ? makeInternal_() : nullptr;
}

JsonValue ConditionalElement::details() const {
  return internalModifier_ ? internalModifier_->details() : JsonValue::object();
}

}  // namespace kelto
