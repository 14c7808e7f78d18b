// Local date and time to the ERP's 32-bit UTC seconds, through the entry
// point of the library loaded by name: the host's zone from TZ, daylight time
// on both sides of its changes, the ends of the 32-bit range and parts out of
// their ranges.
#include "connector_fixture.h"
#include "csharedlibrary.h"
#include "knapi.h"

#include <cstdlib>
#include <optional>

namespace {

// Sets TZ for the test and puts the earlier value back.
class ScopedZone {
  public:
    explicit ScopedZone(const char *zone) {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
    }
    ~ScopedZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
    }

  private:
    std::optional<std::string> old_;
};

class KnLocalToUTC : public ConnectorFixture {
  protected:
    void SetUp() override {
        ConnectorFixture::SetUp();
        std::string file = qk::test::binDir() + "/" + CSharedLibrary::makeName("qkdirectlink42b7").c_str();
        lib_.Load(file.c_str(), false);
        convert_ = reinterpret_cast<KNDateTimeLocalToUTCFn>(lib_.GetFunction("KNDateTimeLocalToUTC", true));
        getError_ = reinterpret_cast<KNGetErrorFn>(lib_.GetFunction("KNGetError", true));
        ASSERT_NE(convert_, nullptr);
    }
    CSharedLibrary lib_;
    KNDateTimeLocalToUTCFn convert_ = nullptr;
    KNGetErrorFn getError_ = nullptr;
};

constexpr const char *kUtc = "UTC0";
constexpr const char *kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char *kEastern = "EST5EDT,M3.2.0,M11.1.0";
constexpr int64_t kRefused = INT64_MIN; // 202, nothing written

TEST_F(KnLocalToUTC, ConvertsTheHostsWallClockThroughItsZoneOrRefuses) {
    struct {
        const char *zone;
        uint16_t y, mo, d, h, mi, s;
        int64_t utc;
    } cases[] = {
        {kUtc, 2024, 3, 1, 12, 0, 0, 1709294400},
        {kUtc, 1970, 1, 1, 0, 0, 0, 0},
        {kUtc, 1969, 12, 31, 23, 59, 59, -1},
        {kCentral, 2024, 1, 15, 12, 0, 0, 1705316400},   // standard time, UTC+1
        {kCentral, 2024, 7, 1, 12, 0, 0, 1719828000},    // daylight time, UTC+2
        {kCentral, 2024, 3, 31, 1, 59, 59, 1711846799},  // the last second before the change
        {kCentral, 2024, 3, 31, 3, 0, 0, 1711846800},    // the first after it
        {kCentral, 2024, 10, 27, 1, 59, 59, 1729987199}, // still daylight time
        {kCentral, 2024, 10, 27, 3, 0, 0, 1729994400},   // standard time again
        {kEastern, 2024, 7, 1, 12, 0, 0, 1719849600},    // west of Greenwich, daylight time
        // The ends of the 32-bit range and a second beyond each.
        {kUtc, 2038, 1, 19, 3, 14, 7, 2147483647},
        {kUtc, 2038, 1, 19, 3, 14, 8, kRefused},
        {kUtc, 1901, 12, 13, 20, 45, 52, -2147483648LL},
        {kUtc, 1901, 12, 13, 20, 45, 51, kRefused},
        {kCentral, 2038, 1, 19, 4, 14, 7, 2147483647},
        {kCentral, 2038, 1, 19, 4, 14, 8, kRefused},
        {kCentral, 1901, 12, 13, 21, 45, 52, -2147483648LL},
        {kUtc, 9999, 12, 31, 0, 0, 0, kRefused},
        {kUtc, 0, 1, 1, 0, 0, 0, kRefused},
        // Parts out of their ranges.
        {kUtc, 2024, 13, 1, 0, 0, 0, kRefused},
        {kUtc, 2024, 0, 1, 0, 0, 0, kRefused},
        {kUtc, 2024, 1, 0, 0, 0, 0, kRefused},
        {kUtc, 2024, 1, 32, 0, 0, 0, kRefused},
        {kUtc, 2023, 2, 29, 0, 0, 0, kRefused},
        {kUtc, 2024, 2, 100, 0, 0, 0, kRefused}, // no "last day of the month"
        {kUtc, 2024, 3, 1, 24, 0, 0, kRefused},
        {kUtc, 2024, 3, 1, 12, 60, 0, kRefused},
        {kUtc, 2024, 3, 1, 12, 0, 60, kRefused},
    };
    for (const auto &c : cases) {
        ScopedZone zone(c.zone);
        uint32_t utc = 0xABCD;
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h
                                        << ":" << c.mi << ":" << c.s);
        uint32_t status = convert_(c.y, c.mo, c.d, c.h, c.mi, c.s, &utc);
        if (c.utc != kRefused) {
            ASSERT_EQ(status, 200u);
            EXPECT_EQ(static_cast<int32_t>(utc), c.utc);
            continue;
        }
        EXPECT_EQ(status, 202u);
        EXPECT_EQ(utc, 0xABCDu) << "nothing written";
        KnErrorRecord record{};
        getError_(&record);
        EXPECT_EQ(record.status, 202u) << "the failure is recorded";
    }
    EXPECT_EQ(convert_(2024, 3, 1, 12, 0, 0, nullptr), 202u) << "no place for the value";
}

} // namespace
