/*
 * Feeds hand-written read records to the USB read telemetry and to the command-read diagnostics
 * that contain it, then checks the JSON they report. No device or clock takes part: times are
 * plain seconds passed in by the test, so each offset, duration and gap can be worked out from the
 * origin given to the constructor. Snapshots are values, which lets a test hold an early one
 * against later state.
 */
#include "receiver/device/usb_read_telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/usb/link_protocols.h"
#include "receiver/device/command_read_diagnostics.h"
#include "receiver/records/command_error.h"

namespace ostrel {
namespace {

// Both errors have the same domain and differ in code, so the tests show that the code decides
// whether a failure counts as a time-out.
const Error kTimeout{std::string(kUSBHostErrorDomain), static_cast<int>(USBHostErrorCode::Timeout), "timed out", 0,
                     nullptr};
const Error kStall{std::string(kUSBHostErrorDomain), static_cast<int>(USBHostErrorCode::Stall), "stall", 0, nullptr};

TEST(OstrelUSBReadTelemetry, ClassifiesFailuresAndKeepsTheLastNonTimeoutFailure) {
  OstrelUSBReadTelemetry telemetry(100.0);
  // The arguments are bytes requested, bytes returned, start, completion, success and error. This
  // read asked for 4096 bytes, got none and took 0.2 seconds.
  telemetry.recordRequestedBytes(4096, 0, 100.0, 100.2, false, &kTimeout);
  Json snapshot = telemetry.snapshot();
  EXPECT_EQ(snapshot["failedReadCount"], 1);
  EXPECT_EQ(snapshot["timeoutReadCount"], 1);
  EXPECT_TRUE(snapshot["lastNonTimeoutFailure"].is_null());
  EXPECT_EQ(snapshot["recentReads"][0]["timedOut"], true);
  EXPECT_EQ(snapshot["recentReads"][0]["errorDomainClass"], "IOUSBHostErrorDomain");

  // A time-out that still carried bytes: failed, timed out, bytes on failure.
  telemetry.recordRequestedBytes(4096, 100, 100.2, 100.4, false, &kTimeout);
  telemetry.recordRequestedBytes(4096, 0, 100.4, 100.5, false, &kStall);
  const Error posix{std::string(receiver::kPOSIXErrorDomain), 5, "EIO", 5, nullptr};
  telemetry.recordRequestedBytes(4096, 0, 100.5, 100.6, false, &posix);
  // A domain the telemetry does not know is reported as "other", but its code is kept.
  const Error foreign{"Elsewhere", -3, "x", 0, nullptr};
  telemetry.recordRequestedBytes(4096, 0, 100.6, 100.7, false, &foreign);
  // A failure may come without an error. It still counts as failed, its class is "none" and the
  // code is left out, not set to zero.
  telemetry.recordRequestedBytes(4096, 0, 100.7, 100.8, false, nullptr);

  snapshot = telemetry.snapshot();
  EXPECT_EQ(snapshot.size(), 31u);
  EXPECT_EQ(snapshot["readCount"], 6);
  EXPECT_EQ(snapshot["failedReadCount"], 6);
  EXPECT_EQ(snapshot["timeoutReadCount"], 2);
  EXPECT_EQ(snapshot["readsWithBytesOnFailureCount"], 1);
  EXPECT_EQ(snapshot["bytesReturnedOnFailedReads"], 100);
  // This array counts from zero while readIndex counts from one, so reads[5] is the read with
  // index 6.
  const Json& reads = snapshot["recentReads"];
  EXPECT_EQ(reads[2]["errorDomainClass"], "IOUSBHostErrorDomain");
  EXPECT_EQ(reads[2]["errorCode"], static_cast<int>(USBHostErrorCode::Stall));
  EXPECT_EQ(reads[3]["errorDomainClass"], "NSPOSIXErrorDomain");
  EXPECT_EQ(reads[4]["errorDomainClass"], "other");
  EXPECT_EQ(reads[4]["errorCode"], -3);
  EXPECT_EQ(reads[5]["errorDomainClass"], "none");
  EXPECT_EQ(reads[5]["errorPresent"], false);
  EXPECT_FALSE(reads[5].contains("errorCode"));
  // The failure without an error is the last one that did not time out.
  EXPECT_EQ(snapshot["lastNonTimeoutFailure"]["readIndex"], 6);
  // A read is a data read when it returned bytes, even if it failed. Only the time-out with 100
  // bytes qualifies.
  EXPECT_EQ(snapshot["recentDataReads"].size(), 1u);
}

TEST(OstrelUSBReadTelemetry, CountsReadSizes) {
  OstrelUSBReadTelemetry telemetry(0.0);
  telemetry.recordRequestedBytes(4096, 4096, 1, 2, true, nullptr);  // full, data
  telemetry.recordRequestedBytes(4096, 10, 2, 3, true, nullptr);    // short, data
  telemetry.recordRequestedBytes(4096, 0, 3, 4, true, nullptr);     // zero
  telemetry.recordRequestedBytes(8, 9, 4, 5, true, nullptr);        // overlength, data
  telemetry.recordRequestedBytes(0, 0, 5, 6, true, nullptr);        // zero, not full
  const Json snapshot = telemetry.snapshot();
  EXPECT_EQ(snapshot["fullReadCount"], 1);
  // Only the 10 of 4096 bytes are short. A read that returned nothing goes into the zero count
  // instead, whatever was asked for.
  EXPECT_EQ(snapshot["shortReadCount"], 1);
  EXPECT_EQ(snapshot["dataReadCount"], 3);
  EXPECT_EQ(snapshot["zeroByteReadCount"], 2);
  EXPECT_EQ(snapshot["overlengthReadCount"], 1);
  // The totals cover all five reads: 12296 bytes requested, 4115 returned. The 9 bytes are added
  // in full although only 8 were requested.
  EXPECT_EQ(snapshot["requestedBytesTotal"], 4096 * 3 + 8);
  EXPECT_EQ(snapshot["returnedBytesTotal"], 4096 + 10 + 9);
  EXPECT_EQ(snapshot["successfulReadCount"], 5);
  EXPECT_EQ(snapshot["countersSaturated"], false);
}

TEST(OstrelUSBReadTelemetry, TimingAndGaps) {
  OstrelUSBReadTelemetry telemetry(10.0);
  Json snapshot = telemetry.snapshot();
  // Before the first read there is no start to report, so the value is null, while a sum such as
  // the total duration starts at zero.
  EXPECT_TRUE(snapshot["firstReadStartedAfterOriginSeconds"].is_null());
  EXPECT_EQ(snapshot["totalReadDurationSeconds"], 0.0);

  telemetry.recordRequestedBytes(64, 64, 11.0, 11.5, true, nullptr);
  telemetry.recordRequestedBytes(64, 64, 11.5, 12.0, true, nullptr);   // gap of exactly 0
  telemetry.recordRequestedBytes(64, 64, 13.0, 12.5, true, nullptr);   // completion before start
  telemetry.recordRequestedBytes(64, 64, 14.0, 14.25, true, nullptr);  // no gap after an invalid read
  telemetry.recordRequestedBytes(64, 64, 15.0, 15.25, true, nullptr);  // gap 0.75
  telemetry.recordRequestedBytes(64, 64, std::numeric_limits<double>::quiet_NaN(), 16.0, true, nullptr);
  telemetry.recordRequestedBytes(64, 64, 5.0, 6.0, true, nullptr);  // before the origin

  snapshot = telemetry.snapshot();
  // The invalid ones are the read that completes before it starts, the one with a NaN start and
  // the one before the origin.
  EXPECT_EQ(snapshot["invalidTimingReadCount"], 3);
  // A gap needs two valid reads in a row. The gaps are 11.5 to 11.5, which is 0 and still counts,
  // and 14.25 to 15.0, which is 0.75. A neighbour with bad timing produces no gap, and not an
  // invalid one either.
  EXPECT_EQ(snapshot["interReadGapCount"], 2);
  EXPECT_EQ(snapshot["invalidInterReadGapCount"], 0);
  EXPECT_DOUBLE_EQ(snapshot["totalInterReadGapSeconds"].get<double>(), 0.75);
  EXPECT_DOUBLE_EQ(snapshot["maximumInterReadGapSeconds"].get<double>(), 0.75);
  // The four valid reads took 0.5, 0.5, 0.25 and 0.25 seconds; invalid reads add nothing.
  EXPECT_DOUBLE_EQ(snapshot["totalReadDurationSeconds"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(snapshot["maximumReadDurationSeconds"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(snapshot["firstReadStartedAfterOriginSeconds"].get<double>(), 1.0);
  // The last valid read ran from 15.0 to 15.25, which is 5.0 and 5.25 after the origin. The two
  // invalid reads that follow must not overwrite it.
  EXPECT_DOUBLE_EQ(snapshot["lastReadStartedAfterOriginSeconds"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(snapshot["lastReadCompletedAfterOriginSeconds"].get<double>(), 5.25);
  const Json& invalid = snapshot["recentReads"][2];
  EXPECT_EQ(invalid["timingValid"], false);
  EXPECT_TRUE(invalid["startedAfterOriginSeconds"].is_null());
  EXPECT_TRUE(invalid["durationSeconds"].is_null());
  // Everything it holds can be written as JSON (no NaN leaks out).
  EXPECT_TRUE(serializeJSON(snapshot, nullptr).has_value());
}

TEST(OstrelUSBReadTelemetry, RingsKeepTheLatestReadsOldestFirst) {
  OstrelUSBReadTelemetry telemetry(0.0);
  for (int i = 1; i <= 200; ++i) {
    const std::uint64_t returned = i % 2 == 0 ? 10 : 0;  // every second read returns data
    telemetry.recordRequestedBytes(4096, returned, i, i + 0.5, true, nullptr);
  }
  const Json snapshot = telemetry.snapshot();
  EXPECT_EQ(snapshot["recentReadsCapacity"], 128);
  EXPECT_EQ(snapshot["recentDataReadsCapacity"], 64);
  ASSERT_EQ(snapshot["recentReads"].size(), 128u);
  // With 200 reads and room for 128, the oldest one kept is 200 - 128 + 1 = 73.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(snapshot["recentReads"][i]["readIndex"], 73 + i);
  ASSERT_EQ(snapshot["recentDataReads"].size(), 64u);
  // Data came with even reads only, so the last 64 of them start at 200 - 2 * 63 = 74. This ring
  // thus reaches back by data reads, independently of the other one.
  EXPECT_EQ(snapshot["recentDataReads"][0]["readIndex"], 74);
  EXPECT_EQ(snapshot["recentDataReads"][63]["readIndex"], 200);
}

TEST(OstrelUSBReadTelemetry, SumsSaturateAtTheirCeiling) {
  OstrelUSBReadTelemetry telemetry(0.0);
  // One value below the maximum: the first read still fits, and the second pushes the sum over. A
  // plain addition would wrap to the maximum minus 3; the total has to stop at the maximum and set
  // the flag.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 1;
  telemetry.recordRequestedBytes(huge, 0, 1, 2, true, nullptr);
  EXPECT_EQ(telemetry.snapshot()["countersSaturated"], false);
  telemetry.recordRequestedBytes(huge, 0, 2, 3, true, nullptr);
  const Json snapshot = telemetry.snapshot();
  EXPECT_EQ(snapshot["requestedBytesTotal"], std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(snapshot["countersSaturated"], true);
}

TEST(OstrelCommandReadDiagnostics, MilestonesAreSetOnceAndTheFirstReadyIsFrozen) {
  OstrelCommandReadDiagnostics diagnostics(50.0);
  diagnostics.markReaderInstalledAt(50.5);
  // The second call must be ignored: the snapshot shows 0.5 and not 1.0.
  diagnostics.markReaderInstalledAt(51.0);
  diagnostics.markReadyFlagReceivedAt(49.0);  // before the origin: null, kept
  diagnostics.markReadyFlagReceivedAt(52.0);
  diagnostics.readTelemetry().recordRequestedBytes(512, 12, 50.6, 50.7, true, nullptr);

  Json early = diagnostics.snapshotAt(51.0);
  EXPECT_EQ(early.size(), 13u);
  EXPECT_EQ(early["readerInstalledAfterOriginSeconds"], 0.5);
  EXPECT_TRUE(early["firstZeroErrorReadyFlagReceivedAfterOriginSeconds"].is_null());
  EXPECT_TRUE(early["nextAcknowledgementAcceptedAfterOriginSeconds"].is_null());
  EXPECT_TRUE(early["firstReadySnapshot"].is_null());
  EXPECT_EQ(early["readTiming"]["clock"], "monotonic_seconds_since_cycle_diagnostics_creation");
  EXPECT_EQ(early["originHostUptimeSeconds"], 50.0);
  EXPECT_EQ(early["endpointAddress"], "0x81");

  // Only the first call freezes a copy and returns it, with one key fewer than a full snapshot.
  // Later calls return nothing and leave that copy alone.
  const std::optional<Json> frozen = diagnostics.recordFirstReadyPublishedAt(53.0);
  ASSERT_TRUE(frozen.has_value());
  EXPECT_EQ(frozen->size(), 12u);
  EXPECT_EQ((*frozen)["firstReadyPublishedAfterOriginSeconds"], 3.0);
  EXPECT_EQ((*frozen)["snapshotAfterOriginSeconds"], 3.0);
  EXPECT_FALSE(diagnostics.recordFirstReadyPublishedAt(54.0).has_value());

  // This read comes after the freeze, so the live count becomes 2 while the frozen copy stays at
  // 1.
  diagnostics.readTelemetry().recordRequestedBytes(512, 12, 54.0, 54.1, true, nullptr);
  const Json later = diagnostics.snapshotAt(60.0);
  EXPECT_EQ(later["firstReadySnapshot"], *frozen);
  EXPECT_EQ(later["readTiming"]["readCount"], 2);
  EXPECT_EQ(later["firstReadySnapshot"]["readTiming"]["readCount"], 1);
}

TEST(OstrelCommandReadDiagnostics, ElapsedValueIsNullForUnusableTimes) {
  OstrelCommandReadDiagnostics diagnostics(5.0);
  EXPECT_EQ(diagnostics.elapsedValueAt(7.5), 2.5);
  // The origin itself is a usable time and gives zero, not null.
  EXPECT_EQ(diagnostics.elapsedValueAt(5.0), 0.0);
  EXPECT_TRUE(diagnostics.elapsedValueAt(4.0).is_null());
  EXPECT_TRUE(diagnostics.elapsedValueAt(std::numeric_limits<double>::infinity()).is_null());
  // With a negative origin every elapsed value is null, even for 3.0, which lies after it, because
  // there is no usable point to measure from.
  OstrelCommandReadDiagnostics negative(-1.0);
  EXPECT_TRUE(negative.elapsedValueAt(3.0).is_null());
  EXPECT_TRUE(negative.snapshotAt(3.0)["originHostUptimeSeconds"].is_null());
}

}  // namespace
}  // namespace ostrel
