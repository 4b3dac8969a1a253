/*
 * Pins the numbers and names of the event types, which end up in stored records, by comparing the
 * enum and its conversions in both directions with a table written out by hand.
 */
#include "events/EventType.h"

#include <gtest/gtest.h>

#include <set>

namespace kelto {
namespace {

TEST(EventType, RawValuesAndNamesAreTheRecordFormat) {
  const struct {
    EventType type;
    int raw;
    const char* name;
  } cases[] = {
      {EventType::Location, 1, "Location"},
      {EventType::SignificantLocation, 2, "SignificantLocation"},
      {EventType::RecipeRegistered, 3, "RecipeRegistered"},
      {EventType::RecipeUnregistered, 4, "RecipeUnregistered"},
      {EventType::SignificantChangeStart, 7, "SignificantChangeStart"},
      {EventType::SignificantChangeStop, 8, "SignificantChangeStop"},
      {EventType::TimeWindowChange, 9, "TimeWindowChange"},
      {EventType::CooldownFinished, 10, "CooldownFinished"},
      {EventType::LocationNotAuthorized, 11, "LocationNotAuthorized"},
      {EventType::LocationAccuracyChange, 12, "LocationAccuracyChange"},
      {EventType::TriggerFired, 13, "TriggerFired"},
      {EventType::RecipeFired, 14, "RecipeFired"},
      {EventType::Visit, 15, "Visit"},
      {EventType::PersonalizedPlaceIdentified, 17, "PersonalizedPlaceIdentified"},
      {EventType::Activity, 19, "Activity"},
      {EventType::ActivityDetermined, 20, "ActivityDetermined"},
      {EventType::Error, 1001, "Error"},
      {EventType::Warning, 1002, "Warning"},
      {EventType::Debug, 1003, "Debug"},
  };
  // The table must have as many rows as the library's list, so a type added there without a row
  // here fails at once.
  ASSERT_EQ(std::size(cases), std::size(EventTypes::all));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rawValue(c.type), c.raw);
    EXPECT_EQ(description(c.type), c.name);
    // Reads the number back to the type, so both directions have to agree with the same row.
    EXPECT_EQ(EventTypes::fromRawValue(c.raw), c.type);
  }
}

TEST(EventType, NumbersOutsideTheTableNameNothing) {
  std::set<int> known;
  for (EventType type : EventTypes::all) known.insert(rawValue(type));
  // The range runs past both ends of the table and over its gaps, such as 5, 6, 16, 18 and 21 to
  // 1000. A number in a gap must give an empty result and not a neighbouring type.
  for (int raw = -2; raw <= 1100; ++raw) {
    if (known.count(raw)) continue;
    EXPECT_FALSE(EventTypes::fromRawValue(raw).has_value()) << raw;
  }
}

}  // namespace
}  // namespace kelto
