#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cfloat>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SensingTestSupport.h"
#include "api/PlaceArchives.h"
#include "kelto/PersonalizedPlace.h"
#include "platform/KeyedArchive.h"
#include "sensing/LocationReading.h"
#include "sensing/SensingText.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

TEST(SensingTextTest, DecimalText) {
  // The layout follows %g with 15 significant digits. 123456789012345 has exactly 15 and stays
  // plain, while a sixteenth digit forces an exponent. At the small end 0.0001 is the last power
  // of ten written plainly, and 0.00001 becomes 1e-05.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3000.0, "3000.0"},
      {-1.0, "-1.0"},
      {12.5, "12.5"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {48.8566134, "48.8566134"},
      {1.0 / 3.0, "0.333333333333333"},
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.0, "1.23456789012346e+15"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimalText(c.value), c.text) << c.value;
}

// The record's numbers are printf's %.15g: checked against printf itself over every kind of
// double (random bit patterns, so subnormals, infinities and not-a-numbers too), over short
// decimals such as sensors give, and around the powers of ten where the layout changes.
TEST(SensingTextTest, DecimalTextIsPrintfsFifteenDigitsForEveryDouble) {
  auto reference = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text(buffer);
    // Only plain whole numbers get ".0", so 3000 becomes "3000.0". Exponents contain an "e", and
    // "inf" and "nan" contain an "n", so they stay as they are.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
  };
  std::vector<double> values;
  // A fixed starting value gives the same doubles on every run, so a failure can be repeated. It
  // must not be zero, because the shifts and XORs below would then yield zero forever.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = next();
    double value;
    // Copying the bytes reinterprets the bits as a double without breaking the aliasing rules. A
    // cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  for (int i = 0; i < 100000; ++i) {
    // Whole numbers from -1000000000 to 999999999, divided by a power of ten from 1 to 10^11.
    const auto mantissa = static_cast<double>(next() % 2000000000ULL) - 1e9;
    values.push_back(mantissa / std::pow(10.0, static_cast<double>(next() % 12)));
  }
  for (int i = 0; i < 100000; ++i) {
    // Up to 17 digits, with up to 9 of them decimals: around the 15 digits and 7 decimals that
    // the common values have.
    const auto digits = static_cast<double>(next() % 100000000000000000ULL);
    values.push_back((i % 2 ? -digits : digits) / std::pow(10.0, static_cast<double>(next() % 10)));
  }
  // The range goes past both ends of the normal doubles: 10^-310 is subnormal and 10^309 overflows
  // to infinity.
  for (int e = -310; e <= 310; ++e) {
    const double power = std::pow(10.0, e);
    for (double v : {power, -power, 0.5 * power, 9.999999999999995 * power, 9.9999999999999995 * power}) {
      values.push_back(v);
      // One representable step towards zero, and on the next line one step away from it. Doubling
      // v keeps that direction right for negative values too.
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(std::nextafter(v, v * 2));
    }
  }
  // Limits of the type, plus values at a rounding edge: 999999999999999.5 rounds up at 15 digits
  // and so changes to the exponent layout, 1e+15.
  for (double v : {0.0, -0.0, 5e-324, DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_MAX, 999999999999999.5,
                   99999999999999.95, 0.000099999999999999995, 123456789012345.6}) {
    values.push_back(v);
  }
  for (double value : values) {
    // Hexadecimal output identifies the failing double exactly, where a decimal could hide its
    // last bits.
    ASSERT_EQ(decimalText(value), reference(value)) << std::hexfloat << value;
  }
}

TEST(SensingTextTest, DateText) {
  EXPECT_EQ(dateText(1433152800.0), "2015-06-01 10:00:00 +0000");
  EXPECT_EQ(dateText(1433152800.999), "2015-06-01 10:00:00 +0000");
  EXPECT_EQ(dateText(0.0), "1970-01-01 00:00:00 +0000");
  // Fractions round down and not towards zero, so half a second before the epoch belongs to the
  // previous second.
  EXPECT_EQ(dateText(-0.5), "1969-12-31 23:59:59 +0000");
  EXPECT_EQ(dateText(kDistantFuture), "4001-01-01 00:00:00 +0000");
}

PlatformPosition samplePosition() {
  PlatformPosition p;
  p.coordinate = {52.5200066, 13.404954};
  p.timestamp = 1433152800.5;
  p.horizontalAccuracy = 5.0;
  p.verticalAccuracy = 10.0;
  p.altitude = 34.0;
  p.course = -1.0;
  p.speed = -1.0;
  return p;
}

TEST(LocationReadingTest, CopiesThePositionAsItStands) {
  const auto r = toLocationReading(samplePosition(), true);
  EXPECT_EQ(r->latitude(), 52.5200066);
  EXPECT_EQ(r->longitude(), 13.404954);
  EXPECT_EQ(r->eventDate(), 1433152800.5);
  EXPECT_EQ(r->horizontalAccuracy(), 5.0);
  EXPECT_EQ(r->verticalAccuracy(), 10.0);
  EXPECT_EQ(r->altitude(), 34.0);
  EXPECT_EQ(r->course(), -1.0);
  EXPECT_EQ(r->speed(), -1.0);
  EXPECT_TRUE(r->significantChange());
}

TEST(LocationReadingTest, Equality) {
  const auto p = samplePosition();
  const LocationReading plain(p, false);
  EXPECT_TRUE(plain.equals(LocationReading(p, false)));
  EXPECT_FALSE(plain.equals(LocationReading(p, true)));
  const Location location(p.coordinate.latitude, p.coordinate.longitude);
  // Equality is not symmetric: a reading rejects a plain point, while the point accepts the
  // reading at the same coordinates.
  EXPECT_FALSE(plain.equals(location));  // not a reading
  EXPECT_TRUE(location.equals(plain));   // the point's own equality compares coordinates only
  // Every field counts, exactly.
  const double lat = p.coordinate.latitude, lon = p.coordinate.longitude;
  const Date t = p.timestamp;
  // Each entry changes a single field. The steps are tiny but survive in a double: near this
  // timestamp neighbouring values lie about 2.4e-7 apart, so adding 1e-6 does change it.
  const std::vector<std::shared_ptr<LocationReading>> differing = {
      std::make_shared<LocationReading>(lat, lon, t + 1e-6, 5.0, 10.0, 34.0, -1.0, -1.0, false),
      std::make_shared<LocationReading>(lat, lon, t, 5.0000001, 10.0, 34.0, -1.0, -1.0, false),
      std::make_shared<LocationReading>(lat, lon, t, 5.0, 10.5, 34.0, -1.0, -1.0, false),
      std::make_shared<LocationReading>(lat, lon, t, 5.0, 10.0, 35.0, -1.0, -1.0, false),
      std::make_shared<LocationReading>(lat, lon, t, 5.0, 10.0, 34.0, 0.0, -1.0, false),
      std::make_shared<LocationReading>(lat, lon, t, 5.0, 10.0, 34.0, -1.0, 0.0, false),
      std::make_shared<LocationReading>(std::nextafter(lat, 90.0), lon, t, 5.0, 10.0, 34.0, -1.0, -1.0, false),
  };
  for (const auto& d : differing) EXPECT_FALSE(plain.equals(*d));
}

class LocationReadingFixture : public SensingFixture {};

TEST_F(LocationReadingFixture, Description) {
  const auto r = toLocationReading(samplePosition(), false);
  auto parsed = JsonValue::parse(r->description());
  // The description is itself JSON, and the parse has to succeed before its optional value may be
  // dereferenced.
  ASSERT_TRUE(parsed.value);
  const JsonValue& d = *parsed.value;
  EXPECT_EQ(d["latitude"].asString(), "52.52");  // no home stored: rounded
  EXPECT_EQ(d["longitude"].asString(), "13.405");
  EXPECT_TRUE(d["hACC"].isNumber());
  EXPECT_EQ(d["hACC"].asDouble(), 5.0);
  // The two accuracies differ in type: hACC is a JSON number, vACC is text.
  EXPECT_EQ(d["vACC"].asString(), "10.0");
  // The sample's half second is missing here, although the archive keeps it.
  EXPECT_EQ(d["eventDate"].asString(), "2015-06-01 10:00:00 +0000");
  EXPECT_EQ(d["altitude"].asDouble(), 34.0);
  EXPECT_EQ(d["course"].asDouble(), -1.0);
  EXPECT_EQ(d["speed"].asDouble(), -1.0);
  EXPECT_EQ(d["significantChange"].boolValue(), false);
  EXPECT_EQ(d.size(), 9u);
}

TEST_F(LocationReadingFixture, ArchiveRoundTripAndIncompleteArchive) {
  const auto r = toLocationReading(samplePosition(), true);
  const auto back = platform::Archiver::unarchiveAs<LocationReading>(platform::Archiver::archive(*r));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->equals(*r));

  // An archive with only the two coordinates gives no reading.
  platform::Coder coder;
  LocationArchive::encodeWithCoder(Location(1.0, 2.0), coder);
  const auto archived = platform::Archiver::decodeObjectJson(coder.objectJson(LocationReading::kArchivedClassName), 0);
  EXPECT_FALSE(archived);
}

// A reading keeps its own class name and fields wherever it is archived, also when it is held as
// the plain point it extends or sits inside a place; stored archives depend on these bytes.
TEST_F(LocationReadingFixture, ArchivesKeepTheirExactBytesHoweverTheReadingIsHeld) {
  const auto reading = toLocationReading(samplePosition(), true);
  const std::shared_ptr<Location> asLocation = reading;
  const PersonalizedPlace home(asLocation, 80.0, PersonalizedPlaceType::Home);
  // The reading's own archived object, the same wherever it stands.
  const std::string readingObject = R"({"class":"_TtC8KeltoSdk15LocationReading",)"
                                    R"("fields":{"altitude":{"double":34.0},"course":{"double":-1.0},)"
                                    R"("eventDate":{"date":1433152800.5},"horizontalAccuracy":{"double":5.0},)"
                                    R"("latitude":{"double":52.5200066},"longitude":{"double":13.404954},)"
                                    R"("significantChange":{"bool":true},"speed":{"double":-1.0},)"
                                    R"("verticalAccuracy":{"double":10.0}}})";
  const struct {
    const char* name;
    platform::Bytes bytes;
    std::string expected;
  } cases[] = {
      {"reading", platform::Archiver::archive(*reading),
       R"({"archiver":"KeltoKeyedArchive","root":)" + readingObject + R"(,"version":1})"},
      {"held as a location", platform::Archiver::archive(asLocation),
       R"({"archiver":"KeltoKeyedArchive","root":)" + readingObject + R"(,"version":1})"},
      {"inside a place", platform::Archiver::archive(home),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk17PersonalizedPlace",)"
       R"("fields":{"location":{"object":)" +
           readingObject + R"(},"personalizedPlaceType":{"integer":1},"radius":{"double":80.0}}},"version":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), c.expected);
    const platform::Bytes stored(c.expected.begin(), c.expected.end());
    const auto back = platform::Archiver::unarchive(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(platform::Archiver::archive(back), stored);
  }
  const auto place = platform::Archiver::unarchiveAs<PersonalizedPlace>(platform::Archiver::archive(home));
  ASSERT_TRUE(place);
  const auto backReading = std::dynamic_pointer_cast<LocationReading>(place->location());
  ASSERT_TRUE(backReading);
  EXPECT_TRUE(backReading->equals(*reading));
}

}  // namespace
