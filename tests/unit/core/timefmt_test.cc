/*
 * Checks the time formatters under chosen zones: RFC 3339 with trailing zeros cut from the
 * fraction and the local offset written (Z for UTC), a missing time as year one, and two layouts
 * to the second. SetTz calls tzset after changing TZ so the C library rereads the zone; TearDown
 * removes TZ and rereads it again.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace wf::core {
namespace {

class TimeFormatTest : public ::testing::Test {
 protected:
  void SetTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // A moment that differs from every other used here, so per-thread caches
  // of the local-time breakdown never answer for the wrong zone.
  static SystemTime At(int64_t seconds, int64_t nanos) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
  }
};

TEST_F(TimeFormatTest, Rfc3339TrimsFractionAndWritesOffset) {
  SetTz("UTC0");
  EXPECT_EQ(FormatRfc3339(At(1737958743, 0)), "2025-01-27T06:19:03Z");
  EXPECT_EQ(FormatRfc3339(At(1737958744, 120000000)), "2025-01-27T06:19:04.12Z");
  EXPECT_EQ(FormatRfc3339(std::nullopt), "0001-01-01T00:00:00Z");
  SetTz("CET-1");
  // 1000 ns leaves six fraction digits, .000001; the POSIX zone CET-1 is one hour east of UTC,
  // hence +01:00.
  EXPECT_EQ(FormatRfc3339(At(1737958745, 1000)), "2025-01-27T07:19:05.000001+01:00");
  SetTz("<-0330>3:30");
  EXPECT_EQ(FormatRfc3339(At(1737958746, 0)), "2025-01-27T02:49:06-03:30");
}

TEST_F(TimeFormatTest, DateTimeAndLogStamp) {
  SetTz("UTC0");
  EXPECT_EQ(FormatDateTime(At(1737958747, 999999999)), "2025-01-27 06:19:07");
  EXPECT_EQ(FormatLogStamp(At(1737958748, 0)), "2025/01/27 06:19:08");
}

}  // namespace
}  // namespace wf::core
