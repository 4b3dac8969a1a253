#include "kelto/TriggerFiredArgs.h"

#include "places/PlaceObfuscator.h"

namespace kelto {

TriggerFiredArgs::TriggerFiredArgs(Date timestamp, const std::vector<std::shared_ptr<Place>>& places,
                                   ConfidenceLevel confidenceLevel)
    : timestamp_(timestamp), places_(PlaceObfuscator().obfuscatePlaces(places)), confidenceLevel_(confidenceLevel) {}

}  // namespace kelto
