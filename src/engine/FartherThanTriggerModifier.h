#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/recipe/IConditionalElementInternal.h"
#include "kelto/Region.h"

namespace kelto {

// Holds when one reading pulled at the evaluation lies outside every region of its source.
class FartherThanTriggerModifier final : public IConditionalElementInternal,
                                         public std::enable_shared_from_this<FartherThanTriggerModifier> {
 public:
  using RegionSource = std::function<std::vector<std::shared_ptr<Region>>()>;

  FartherThanTriggerModifier(RegionSource getRegions, JsonValue details);

  void validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) override;
  void stop() override;
  std::string desc() const override;
  JsonValue details() const override;

 private:
  const RegionSource getRegions_;
  const JsonValue details_;
};

}  // namespace kelto
