#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Place.h"
#include "sensing/VisitCallback.h"

namespace kelto {

class ILocationManager;
class IStateManager;
class IVisitDetector;

// Remembers the places entered at each arrival (in the recipe's state store, so they survive a
// relaunch) and reports them, with Medium, when the user leaves. Its own arrival collector
// finds the places; every stop of the owning runner erases them. Make it with std::make_shared;
// it runs on the library's queue and takes no lock.
class ExitVisitPlaceDataCollector final : public IVisitPlaceDataCollector,
                                          public VisitCallback,
                                          public std::enable_shared_from_this<ExitVisitPlaceDataCollector> {
 public:
  static constexpr const char* kClassName = "ExitVisitPlaceDataCollector";
  static constexpr const char* kLastPlacesEnteredKey = "lastPlacesEntered";
  // The most a trigger can hold: its geofences (home and work, or one point of interest, are
  // fewer).
  static constexpr std::size_t kMaxPlacesEntered = CustomGeofence::maxCustomGeofences;

  explicit ExitVisitPlaceDataCollector(std::shared_ptr<EnterVisitPlaceDataCollector> enterVisitPlaceDataCollector);

  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override;
  void stop() override;
  // Acts on departures only.
  void visitOccured(const std::shared_ptr<VisitCallbackParams>& params) override;

  // "ExitVisitPlaceDataCollector:" + the client's name, or ":NotStarted" without one.
  const std::string& description() const;
  const std::vector<std::shared_ptr<Place>>& lastPlacesEntered() const { return lastPlacesEntered_; }

 private:
  void onEnteredPlace(const std::shared_ptr<PlaceTransitionArgs>& args);
  void restoreState();
  void clearEnteredPlaces();

  std::vector<std::shared_ptr<Place>> lastPlacesEntered_;
  const std::shared_ptr<EnterVisitPlaceDataCollector> enterVisitPlaceDataCollector_;
  std::shared_ptr<IStateManager> stateManager_;
  std::shared_ptr<IVisitDetector> visitDetector_;
  VisitPlaceDetectorStartBag::TransitionCallback transitionOccuredCallback_;
  std::string description_ = std::string(kClassName) + ":NotStarted";
  std::shared_ptr<ILocationManager> locationManager_;
};

}  // namespace kelto
