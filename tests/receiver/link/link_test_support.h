#pragma once

// A simulated dock and sensor on virtual time with a link environment over
// them, an in-memory journal that can refuse one record, the wire
// transcript as (device, command) pairs, and the studio's own check of a
// link-initialization journal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/usb/link_environment.h"
#include "receiver/link/link_journal.h"

namespace ostrel::receiver::testing {

// Records in memory; refuses the record with index `refuseAt` and every later one.
class MemoryJournal final : public OstrelLinkRepairJournal {
 public:
  explicit MemoryJournal(std::optional<std::size_t> refuseAt = std::nullopt) : refuseAt_(refuseAt) {}
  bool appendRecord(const Json& record) override;
  std::vector<Json> records;
  std::size_t offered = 0;

 private:
  std::optional<std::size_t> refuseAt_;
};

struct LinkBench {
  explicit LinkBench(sim::SimBusConfig config = {});
  // A new environment over the bus whose cancellation answers `cancelled`.
  std::unique_ptr<OstrelLinkCheckEnvironment> environment();

  // Successful, complete writes on the command pipe, in order.
  std::vector<std::pair<sim::SimRole, std::uint32_t>> wire() const;
  // Bytes of the successful writes of `command`, in order.
  std::vector<std::vector<std::uint8_t>> writesOf(std::uint32_t command) const;

  ManualClock clock;
  std::unique_ptr<sim::SimulatedBus> bus;
  std::shared_ptr<OstrelUSBHost> host;
  bool cancelled = false;
};

// The approved pair's five entries, and the seven-entry initialization
// identity for the bus's current devices.
Json approvedPair();
Json initializationIdentity(sim::SimulatedBus& bus);

// The rules by which the studio accepts a link-initialization journal; an
// empty string when `lines` pass, else the first rule broken.
std::string studioJournalVerdict(const std::vector<std::string>& lines, const Json& identity);

// Splits a file's text into its lines (each without its newline); a missing
// final newline leaves the tail as a line ending in "<no newline>".
std::vector<std::string> journalLines(const std::string& text);

}  // namespace ostrel::receiver::testing
