// The recorder's local time moved to UTC by a stated offset, and the offset's spelling.
#include "convert/recorded_time.h"

#include <gtest/gtest.h>

#include <utility>

namespace qmv {
namespace {

// One row of the table: a local time, the offset as text, and the UTC time expected once the local
// time is moved by that offset.
struct UtcCase {
  RecordedTime local;
  const char* offset;
  RecordedTime utc;
};

TEST(RecordedTimeUtc, MovesByTheOffsetAcrossDaysMonthsAndYears) {
  // The offset is subtracted from local time, so 13:10 at -05:30 gives 18:40, and 00:30:05 on 1
  // January at +01:00 goes back to 23:30:05 the day before.
  const UtcCase cases[] = {
      {{2007, 6, 15, 13, 10, 0}, "+02:00", {2007, 6, 15, 11, 10, 0}},
      {{2007, 6, 15, 13, 10, 0}, "-05:30", {2007, 6, 15, 18, 40, 0}},
      {{2007, 6, 15, 13, 10, 0}, "+00:00", {2007, 6, 15, 13, 10, 0}},
      {{2008, 1, 1, 0, 30, 5}, "+01:00", {2007, 12, 31, 23, 30, 5}},     // back into the old year
      {{2008, 2, 28, 23, 0, 0}, "-02:00", {2008, 2, 29, 1, 0, 0}},       // a leap day
      {{2007, 12, 31, 23, 59, 59}, "-14:00", {2008, 1, 1, 13, 59, 59}},  // on into the new year
  };
  for (const UtcCase& c : cases) {
    const auto minutes = parseUtcOffset(c.offset);
    ASSERT_TRUE(minutes) << c.offset;
    // Formatting the parsed minutes must give back the same text, so each offset here is written
    // in that exact spelling.
    EXPECT_EQ(formatUtcOffset(*minutes), c.offset);
    EXPECT_EQ(formatRecordedTime(toUtc(c.local, *minutes)), formatRecordedTime(c.utc))
        << formatRecordedTime(c.local) << " " << c.offset;
  }
}

TEST(RecordedTimeText, ZeroPaddedFieldsAndWiderNumbersWrittenWhole) {
  const std::pair<RecordedTime, const char*> cases[] = {
      {{2007, 1, 2, 3, 4, 5}, "2007-01-02 03:04:05"},
      {{2026, 12, 31, 23, 59, 59}, "2026-12-31 23:59:59"},
      {{987, 10, 1, 0, 0, 0}, "0987-10-01 00:00:00"},
      {{0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00"},
      // Outside the usual widths nothing is cut or wrapped.
      {{12345, 1, 1, 0, 0, 0}, "12345-01-01 00:00:00"},
      {{2007, 1, 1, 100, 0, -1}, "2007-01-01 100:00:-1"},
      {{-7, 1, 1, 0, 0, 0}, "-007-01-01 00:00:00"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(formatRecordedTime(time), text);
}

TEST(RecordedTimeUtc, OffsetsOnlyAsSignedHoursAndMinutesWithinTheZones) {
  EXPECT_EQ(parseUtcOffset("+14:00"), 14 * 60);
  EXPECT_EQ(parseUtcOffset("-12:00"), -12 * 60);
  EXPECT_EQ(parseUtcOffset("+05:45"), 5 * 60 + 45);
  // Rejected here: a missing sign, a one-digit hour, minutes of 60, anything past +14:00, extra
  // text, and non-digits.
  for (const char* bad : {"", "+2", "02:00", "+2:00", "+02:60", "+14:01", "UTC+02:00", "+02:00 ", "+0a:00"})
    EXPECT_FALSE(parseUtcOffset(bad)) << bad;
}

}  // namespace
}  // namespace qmv
