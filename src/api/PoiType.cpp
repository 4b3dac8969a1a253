/*
 * Maps a point-of-interest type to the text that PoiPlace puts in its description and details.
 */
#include "kelto/PoiType.h"

namespace kelto {

std::string description(PoiType type) {
  // With no default case, a compiler that checks enum switches can point out a newly added type.
  switch (type) {
    case PoiType::All: return "All";
    case PoiType::Airport: return "Airport";
    case PoiType::Bar: return "Bar";
    case PoiType::Restaurant: return "Restaurant";
    case PoiType::Mall: return "Mall";
    case PoiType::Cafe: return "Cafe";
    case PoiType::Gym: return "Gym";
    case PoiType::Lodging: return "Lodging";
    case PoiType::PoliceDepartment: return "PoliceDepartment";
    case PoiType::BusStation: return "BusStation";
    case PoiType::DepartmentStore: return "DepartmentStore";
    case PoiType::FireStation: return "FireStation";
    case PoiType::Stadium: return "Stadium";
    case PoiType::Hospital: return "Hospital";
    case PoiType::Parking: return "Parking";
    case PoiType::NightClub: return "NightClub";
    case PoiType::University: return "University";
  }
  // Reached when the enum holds a number that matches no case, and gives empty text.
  return std::string();
}

}  // namespace kelto
