/*
 * Holds a condition as a factory of engine objects, run once at construction for the object that
 * describes it and again on each makeInternalModifier call.
 */
#include "kelto/ConditionalElement.h"

#include "recipe/IConditionalElementInternal.h"
#include "recipe/ModelAccess.h"

namespace kelto {

struct ConditionalElement::Parts {
  explicit Parts(ModelAccess::InternalFactory factory)
      : makeInternal(std::move(factory)), internalModifier(makeInternal ? makeInternal() : nullptr) {}
  // Must stay declared before internalModifier: members initialize in declaration order, and that
  // initializer calls makeInternal because factory has already been moved from.
  const ModelAccess::InternalFactory makeInternal;
  // The first engine object the factory made; it describes the condition.
  const std::shared_ptr<IConditionalElementInternal> internalModifier;
};

ConditionalElement::ConditionalElement(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}

JsonValue ConditionalElement::details() const {
  // Without a factory, or when it returned null, the details are an empty JSON object.
  return parts_->internalModifier ? parts_->internalModifier->details() : JsonValue::object();
}

std::shared_ptr<ConditionalElement> ModelAccess::makeConditionalElement(InternalFactory makeInternal) {
  return std::shared_ptr<ConditionalElement>(
      new ConditionalElement(std::make_shared<const ConditionalElement::Parts>(std::move(makeInternal))));
}

// The reference points into the condition's parts, so copy the pointer to keep it longer than they
// live.
const std::shared_ptr<IConditionalElementInternal>& ModelAccess::internalModifier(const ConditionalElement& condition) {
  return condition.parts_->internalModifier;
}

std::shared_ptr<IConditionalElementInternal> ModelAccess::makeInternalModifier(const ConditionalElement& condition) {
  return condition.parts_->makeInternal ? condition.parts_->makeInternal() : nullptr;
}

}  // namespace kelto
