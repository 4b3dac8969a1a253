/*
 * Checks the numbers and texts of the trigger errors, and how validateGeofences reports a refusal
 * through a KeltoSdkErrorPointer. A raw number becomes an optional type, which must lead back to
 * the same number and to its message. The pointer is a holder owned by the caller: a refused call
 * fills it and a passing call does not clear it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelto/CustomGeofence.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;

TEST(TriggerErrorType, RawValuesAndMessages) {
  struct Case {
    int raw;
    std::optional<TriggerErrorType> type;
    const char* message;
  };
  // 99 and 104 lie just outside the known range of 100 to 103. They give no type, so the loop
  // skips their number and message checks.
  const std::vector<Case> cases = {
      {99, std::nullopt, ""},
      {100, TriggerErrorType::MissingCustomGeofences, "No custom geofences specified"},
      {101, TriggerErrorType::TooManyCustomGeofences, "No more than 1000 geofences may be specified"},
      {102, TriggerErrorType::FartherThanTooClose, "Distance must be either nil OR at least 1"},
      {103, TriggerErrorType::GeofenceTooSmall, "At least one geofence has too small of a radius (minimum 30m)"},
      {104, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(triggerErrorTypeFromRawValue(c.raw), c.type);
    if (c.type) {
      EXPECT_EQ(rawValue(*c.type), c.raw);
      EXPECT_EQ(message(*c.type), c.message);
    }
  }
}

TEST(TriggerErrorType, TooManyMessageNamesTheLimitTheValidationTests) {
  // The expected text is built from the constant, so changing the limit of 1000 without changing
  // the message fails here.
  EXPECT_EQ(message(TriggerErrorType::TooManyCustomGeofences),
            "No more than " + std::to_string(CustomGeofence::maxCustomGeofences) + " geofences may be specified");
}

TEST(KeltoSdkErrorPointer, NewPointersHoldNoError) {
  EXPECT_EQ(KeltoSdkErrorPointer().error(), nullptr);
  auto created = KeltoSdkErrorPointer::create();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->error(), nullptr);
}

// A refusal stores its error only when given a holder; a later success leaves it in place.
TEST(KeltoSdkErrorPointer, ErrorOfAFailedCallSurvivesALaterSuccess) {
  platform::SimWorld world;
  std::vector<std::shared_ptr<CustomGeofence>> none;
  std::vector<std::shared_ptr<CustomGeofence>> good = {std::make_shared<CustomGeofence>(1.0, 2.0, 30.0, "a")};

  EXPECT_FALSE(CustomGeofence::validateGeofences(none));  // no holder: silent
  KeltoSdkErrorPointer ptr;
  EXPECT_FALSE(CustomGeofence::validateGeofences(none, &ptr));
  ASSERT_NE(ptr.error(), nullptr);
  const auto stored = ptr.error();
  EXPECT_EQ(stored->message(), "No custom geofences specified");

  EXPECT_TRUE(CustomGeofence::validateGeofences(good, &ptr));
  // Compares pointers, so the holder must still have the very same error object, not an equal new
  // one.
  EXPECT_EQ(ptr.error(), stored);
}
