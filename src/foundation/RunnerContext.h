#pragma once

#include <memory>
#include <string>

#include "scheduling/IEasyScheduler.h"
#include "sensing/IActivityManager.h"
#include "sensing/ILocationManager.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/IVisitDetector.h"

namespace kelto {

class SdkComponents;

// A running recipe's view of the library: its name and the shared components behind their
// interfaces. Recipes never reach the component registry directly.
class IRunnerContext {
 public:
  virtual ~IRunnerContext() = default;
  virtual const std::string& recipeName() const = 0;
  virtual std::shared_ptr<ILocationManager> locationManager() const = 0;
  virtual std::shared_ptr<ISignificantLocationManager> significantLocationManager() const = 0;
  virtual std::shared_ptr<IVisitDetector> visitDetector() const = 0;
  virtual std::shared_ptr<IEasyScheduler> scheduler() const = 0;
  virtual std::shared_ptr<IActivityManager> activityManager() const = 0;
  virtual void stopAll() = 0;
};

// The one runner context: a recipe name over the component registry, adding nothing of its own.
// Several contexts over the same registry hand out the very same components.
class SdkRunnerContext final : public IRunnerContext {
 public:
  SdkRunnerContext(std::string recipeName, std::shared_ptr<SdkComponents> sdkComponents);

  const std::string& recipeName() const override { return recipeName_; }
  std::shared_ptr<ILocationManager> locationManager() const override;
  std::shared_ptr<ISignificantLocationManager> significantLocationManager() const override;
  std::shared_ptr<IVisitDetector> visitDetector() const override;
  std::shared_ptr<IEasyScheduler> scheduler() const override;
  std::shared_ptr<IActivityManager> activityManager() const override;
  void stopAll() override;

  const std::shared_ptr<SdkComponents>& sdkComponents() const { return sdkComponents_; }

 private:
  const std::string recipeName_;
  const std::shared_ptr<SdkComponents> sdkComponents_;
};

}  // namespace kelto
