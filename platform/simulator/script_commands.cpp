/*
 * Turns JSON commands into closures that act on a simulated bus, and JSON scenarios into lists of
 * such closures with their times. A command is looked up by its action and handed to a
 * preparation, which checks its keys, parses its values, loads or encodes image data and returns a
 * closure holding its own copies. The bus is touched only when that closure runs, so a rejected
 * command changes nothing there. Validation, direct execution and scenario parsing share this one
 * path and therefore accept the same commands. A scenario has to be parsed first and then
 * scheduled, which hands each closure to the bus with its delay and, where given, the event it
 * waits for.
 */
#include "platform/simulator/script_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "common/small_file.h"
#include "platform/simulator/wire_bytes.h"
#include "protocol/device_protocol.h"
#include "protocol/usb_identity.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel::sim {

namespace {

namespace usb = protocol::usb;

// A payload file is no larger than the largest payload a receiver takes.
constexpr std::size_t kMaximumPayloadFileBytes = protocol::kMaximumImagePayloadBytes;
// Bounds both the read of the scenario file and the text given to the JSON parser, so a scenario
// passed in as text meets the same 4,194,304 byte limit as one loaded from disk.
constexpr std::size_t kMaximumScenarioBytes = 4u * 1024u * 1024u;
// One 16-bit sample per pixel of the sensor's image.
constexpr std::size_t kImageSampleCount = protocol::kImageColumns * protocol::kImageRows;
// The sensor's temperature in quarter degrees Celsius: 25 degrees, inside the
// range an image must carry to be calibrated.
constexpr std::uint16_t kDefaultTemperatureCode = 100;
constexpr std::size_t kMaximumEventNameLength = 64;
// Caps how many frames one "frame" command can inject, since the whole count goes to the bus in a
// single call.
constexpr std::uint64_t kMaximumFrameRepeat = 100'000;
// Keeps the occurrence small enough that the later cast to unsigned loses nothing.
constexpr std::uint64_t kMaximumOccurrence = 1'000'000;
// An image rate beyond any USB bus is a mistake in the scenario.
constexpr double kMaximumBytesPerSecond = 1e9;

// Hands back the result of fail, so a bool parser can end with this call in its return statement.
// Functions that return an optional call it for the message and then return nullopt themselves.
bool scriptFail(Error* error, std::string message) { return fail(error, ScriptErrorCode::Invalid, std::move(message)); }

// A code or count: a non-negative integer, or a text "0x.." or decimal.
std::optional<std::uint64_t> codeValue(const Json* value, std::uint64_t maximum) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string text = value->get<std::string>();
    // Twenty characters hold the longest 64-bit decimal, 18446744073709551615; a full hexadecimal
    // value with its prefix needs only 18.
    if (text.empty() || text.size() > 20) return std::nullopt;
    // The size test keeps a bare "0x" out of the hexadecimal branch. It is then read as decimal,
    // stops at the 'x' and is refused by the end check below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so a value left
    // by an earlier call would make a good number look bad.
    errno = 0;
    // The base is given explicitly, so a leading zero does not mean octal: "010" is ten and "0x10"
    // is sixteen.
    const unsigned long long parsed = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Parsing stops at the first unusable character, so the end check refuses "12ab". strtoull
    // also accepts a sign and would wrap "-1" round to the largest value, which is why signs are
    // tested separately.
    if (errno != 0 || end == nullptr || *end != '\0' || text[hex ? 2 : 0] == '-' || text[hex ? 2 : 0] == '+' ||
        parsed > maximum) {
      return std::nullopt;
    }
    return parsed;
  }
  return jsonUnsigned(value, maximum);
}

// Accepts 0 up to and including 86400, one day in seconds. Unlike codeValue it takes no text, so
// "1.5" in quotes is refused.
std::optional<double> secondsValue(const Json* value) {
  if (value == nullptr || !isJSONNumber(value)) return std::nullopt;
  const double seconds = value->get<double>();
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400.0) return std::nullopt;
  return seconds;
}

std::optional<bool> boolValue(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Stops at the first key outside the list, so a misspelt optional field becomes an error instead
// of silently leaving its default in place. Every key a parser reads later must be in its list,
// and command parsers must list "action" as well, because the object is checked whole.
bool checkKeys(const Json& object, std::initializer_list<std::string_view> allowed, Error* error) {
  if (!object.is_object()) return scriptFail(error, "A script command must be a JSON object.");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return scriptFail(error, "Unknown key \"" + key + "\".");
  }
  return true;
}

// Reads an optional field with a parser; a present but invalid field fails.
template <typename T, typename Parse>
bool optionalField(const Json& object, std::string_view key, Parse parse, std::optional<T>& out, Error* error) {
  // An absent field succeeds and leaves `out` untouched. Callers rely on this by loading the
  // default beforehand, and may then dereference the value after success; a value declared without
  // a default must still be tested.
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  // The default is overwritten even when parsing fails, so `out` is empty after a false return and
  // must not be dereferenced.
  out = parse(value);
  if (!out) return scriptFail(error, "Invalid value for \"" + std::string(key) + "\".");
  return true;
}

std::optional<SimRole> roleValue(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  if (*value == "dock") return SimRole::Dock;
  if (*value == "sensor") return SimRole::Sensor;
  return std::nullopt;
}

std::optional<RadioAddress> addressValue(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = parseHexString(value->get<std::string>());
  // The copy below has no bound of its own, so the length has to be settled first.
  if (!bytes || bytes->size() != 6) return std::nullopt;
  RadioAddress address{};
  std::copy(bytes->begin(), bytes->end(), address.begin());
  return address;
}

// An event name: 1 to 64 characters of letters, digits, '_' and '-'.
std::optional<std::string> eventNameValue(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string name = value->get<std::string>();
  const bool wellFormed =
      !name.empty() && name.size() <= kMaximumEventNameLength && std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 0x7F.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
      });
  if (!wellFormed) return std::nullopt;
  return name;
}

std::optional<std::vector<std::uint8_t>> hexValue(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parseHexString(value->get<std::string>());
}

std::optional<std::string> textValue(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Encodes generated or raw samples into a payload. Payloads given as hexadecimal or as a payload
// file do not pass through here, since they are already encoded. The limit of 0xFFFF on the
// temperature code makes the cast to 16 bits lossless.
std::optional<std::vector<std::uint8_t>> payloadForSamples(const std::vector<std::uint16_t>& samples,
                                                           const Json& command, Error* error) {
  std::optional<std::uint64_t> temperature = kDefaultTemperatureCode;
  if (!optionalField(
          command, "temperatureCode", [](const Json* v) { return codeValue(v, 0xFFFF); }, temperature, error)) {
    return std::nullopt;
  }
  std::optional<fixtures::RepresentableEncoding> encoding =
      fixtures::encodePayloadForImage(samples, static_cast<std::uint16_t>(*temperature), error);
  if (!encoding) return std::nullopt;
  return std::move(encoding->payload);
}

// Has three outcomes that callers must tell apart: nullopt means a source was named but is invalid
// and the error is set; an engaged optional with a null pointer means no source was named;
// otherwise the pointer is the source. When several keys are present the first of "phantom",
// "pattern" and "rawFile" wins.
std::optional<std::unique_ptr<fixtures::ImageSource>> imageSource(const Json& command, const ScriptContext& context,
                                                                  Error* error) {
  if (const Json* phantom = jsonMember(command, "phantom")) {
    std::optional<std::uint64_t> parameter = 1;
    if (!optionalField(
            command, "phantomParameter", [](const Json* v) { return codeValue(v, 0xFFFFFFFFu); }, parameter, error)) {
      return std::nullopt;
    }
    static const std::map<std::string, fixtures::PhantomKind> kinds = {
        {"smooth", fixtures::PhantomKind::SmoothWithNoise},
        {"gradient", fixtures::PhantomKind::Gradient},
        {"dark", fixtures::PhantomKind::Dark},
        {"steps", fixtures::PhantomKind::FullRangeSteps},
        {"constant", fixtures::PhantomKind::Constant}};
    // A value that is not text is mapped to end(), so a wrong type and an unknown name share one
    // error path and get<std::string> is never called on a number.
    auto kind = phantom->is_string() ? kinds.find(phantom->get<std::string>()) : kinds.end();
    if (kind == kinds.end()) {
      scriptFail(error, "Unknown phantom (smooth, gradient, dark, steps, constant).");
      return std::nullopt;
    }
    return std::make_unique<fixtures::PhantomImageSource>(kind->second, static_cast<std::uint32_t>(*parameter));
  }
  if (const Json* pattern = jsonMember(command, "pattern")) {
    static const std::map<std::string, fixtures::TestPattern> patterns = {
        {"bars", fixtures::TestPattern::VerticalBars},
        {"checkerboard", fixtures::TestPattern::Checkerboard},
        {"crosshair", fixtures::TestPattern::Crosshair}};
    auto found = pattern->is_string() ? patterns.find(pattern->get<std::string>()) : patterns.end();
    if (found == patterns.end()) {
      scriptFail(error, "Unknown test pattern (bars, checkerboard, crosshair).");
      return std::nullopt;
    }
    return std::make_unique<fixtures::TestPatternImageSource>(found->second);
  }
  if (const Json* raw = jsonMember(command, "rawFile")) {
    if (!raw->is_string()) {
      scriptFail(error, "\"rawFile\" must be a path.");
      return std::nullopt;
    }
    // A relative path is resolved against the context's base folder. Joining with an absolute path
    // yields that absolute path, as std::filesystem defines it.
    std::unique_ptr<fixtures::RawFileImageSource> source =
        fixtures::RawFileImageSource::open(context.baseFolder / raw->get<std::string>(), error);
    if (!source) return std::nullopt;
    return std::unique_ptr<fixtures::ImageSource>(std::move(source));
  }
  // No source key was present. This is not an error at this level; scriptPayload reports it,
  // because it knows the other ways to give an image.
  return std::unique_ptr<fixtures::ImageSource>();
}

// Without a "faults" object the default-constructed faults are returned, so nullopt is left to
// mean invalid input alone.
std::optional<ImageStreamFaults> imageFaults(const Json* object, Error* error) {
  ImageStreamFaults faults;
  if (object == nullptr) return faults;
  if (!checkKeys(*object,
                 {"dropTerminal", "cutAtStreamByte", "sequenceGapAtFrame", "stallBeforeFrame", "stallSeconds",
                  "earlyBytes", "withholdTail"},
                 error)) {
    return std::nullopt;
  }
  std::optional<bool> drop, withhold;
  std::optional<std::uint64_t> cut, gap, stallFrame, early;
  std::optional<double> stallSeconds;
  // One parser for frame numbers and byte counts, each limited to 32 bits. Like other codes they
  // may be written as text, so "0x200" and 512 are the same position.
  auto count = [](const Json* v) { return codeValue(v, 0xFFFFFFFFu); };
  if (!optionalField(*object, "dropTerminal", boolValue, drop, error) ||
      !optionalField(*object, "withholdTail", boolValue, withhold, error) ||
      !optionalField(*object, "cutAtStreamByte", count, cut, error) ||
      !optionalField(*object, "sequenceGapAtFrame", count, gap, error) ||
      !optionalField(*object, "stallBeforeFrame", count, stallFrame, error) ||
      !optionalField(*object, "earlyBytes", count, early, error) ||
      !optionalField(*object, "stallSeconds", secondsValue, stallSeconds, error)) {
    return std::nullopt;
  }
  faults.dropTerminal = drop.value_or(false);
  faults.withholdTailUntilCompletionRequest = withhold.value_or(false);
  // The positions are assigned only when given, so an absent one keeps the default of
  // ImageStreamFaults. Using value_or(0) here would turn a missing position into position 0.
  if (cut) faults.cutAtStreamByte = *cut;
  if (gap) faults.sequenceGapAtFrame = *gap;
  if (stallFrame) faults.stallBeforeFrame = *stallFrame;
  faults.stallSeconds = stallSeconds.value_or(0.0);
  faults.earlyBytes = early.value_or(0);
  return faults;
}

std::optional<SimTransportFaultKind> faultKind(const Json* value) {
  static const std::map<std::string, SimTransportFaultKind> kinds = {
      {"read-timeout", SimTransportFaultKind::ReadTimeout},
      {"read-timeout-partial", SimTransportFaultKind::ReadTimeoutWithPartialData},
      {"read-io-error", SimTransportFaultKind::ReadIOError},
      {"read-stall", SimTransportFaultKind::ReadStall},
      {"write-timeout", SimTransportFaultKind::WriteTimeout},
      {"write-short", SimTransportFaultKind::WriteShort},
      {"write-io-error", SimTransportFaultKind::WriteIOError},
      {"read-delayed", SimTransportFaultKind::ReadDelayed},
      {"alternate-setting-refused", SimTransportFaultKind::AlternateSettingRefused}};
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // An unknown name gives nullopt, which optionalField reports as an invalid "kind". A missing
  // "kind" never reaches this function and is reported by transportFault instead.
  auto found = kinds.find(value->get<std::string>());
  if (found == kinds.end()) return std::nullopt;
  return found->second;
}

std::optional<SimReplyRule> replyRule(const Json& command, Error* error) {
  if (!checkKeys(command,
                 {"action", "target", "command", "count", "withhold", "delay", "splitAt", "splitDelay", "duplicates",
                  "merge", "payloadHex", "replyCommand", "framesBeforeHex"},
                 error)) {
    return std::nullopt;
  }
  SimReplyRule rule;
  // A rule without "target" applies to the dock. The preset also makes the later dereference
  // valid, because optionalField leaves it engaged unless it fails.
  std::optional<SimRole> role = SimRole::Dock;
  std::optional<std::uint64_t> code, count, duplicates, replyCommand;
  std::optional<bool> withhold, merge;
  std::optional<double> delay, splitDelay;
  std::optional<std::vector<std::uint8_t>> payload;
  auto small = [](const Json* v) { return codeValue(v, 0xFFFFu); };
  auto code32 = [](const Json* v) { return codeValue(v, 0xFFFFFFFFu); };
  if (!optionalField(command, "target", roleValue, role, error) ||
      !optionalField(command, "command", code32, code, error) ||
      !optionalField(command, "count", small, count, error) ||
      !optionalField(command, "duplicates", small, duplicates, error) ||
      !optionalField(command, "replyCommand", code32, replyCommand, error) ||
      !optionalField(command, "withhold", boolValue, withhold, error) ||
      !optionalField(command, "merge", boolValue, merge, error) ||
      !optionalField(command, "delay", secondsValue, delay, error) ||
      !optionalField(command, "splitDelay", secondsValue, splitDelay, error) ||
      !optionalField(command, "payloadHex", hexValue, payload, error)) {
    return std::nullopt;
  }
  // optionalField treats a missing field as success, so a required one needs its own test after
  // the block.
  if (!code) {
    scriptFail(error, "A reply rule needs \"command\".");
    return std::nullopt;
  }
  rule.role = *role;
  rule.command = static_cast<std::uint32_t>(*code);
  // A rule without "count" gets 1, and one without "duplicates" gets 0. Both were limited to
  // 0xFFFF above, so the casts keep their value.
  rule.count = static_cast<unsigned>(count.value_or(1));
  rule.duplicates = static_cast<unsigned>(duplicates.value_or(0));
  // Left unset when absent, so that the rule's own default applies and not a reply command of 0.
  if (replyCommand) rule.replyCommand = static_cast<std::uint32_t>(*replyCommand);
  rule.withhold = withhold.value_or(false);
  rule.mergeWithPending = merge.value_or(false);
  rule.delay = delay.value_or(0.0);
  rule.splitDelay = splitDelay.value_or(0.0);
  rule.payload = payload;
  if (const Json* cuts = jsonMember(command, "splitAt")) {
    if (!cuts->is_array()) {
      scriptFail(error, "\"splitAt\" must be an array of byte offsets.");
      return std::nullopt;
    }
    for (const Json& cut : *cuts) {
      // Offsets must be plain JSON integers up to 1,048,576; the text form accepted for codes is
      // not taken here. They are stored in the order given, without sorting or removing
      // duplicates.
      std::optional<std::uint64_t> offset = jsonUnsigned(&cut, 1u << 20);
      if (!offset) {
        scriptFail(error, "\"splitAt\" must be an array of byte offsets.");
        return std::nullopt;
      }
      rule.splitAt.push_back(*offset);
    }
  }
  if (const Json* frames = jsonMember(command, "framesBeforeHex")) {
    if (!frames->is_array()) {
      scriptFail(error, "\"framesBeforeHex\" must be an array of hexadecimal frames.");
      return std::nullopt;
    }
    for (const Json& frame : *frames) {
      // Each frame goes through the same parser as "payloadHex". One bad entry rejects the whole
      // rule, so a partly filled list is not returned.
      std::optional<std::vector<std::uint8_t>> bytes = hexValue(&frame);
      if (!bytes) {
        scriptFail(error, "\"framesBeforeHex\" must be an array of hexadecimal frames.");
        return std::nullopt;
      }
      rule.framesBefore.push_back(std::move(*bytes));
    }
  }
  return rule;
}

// Builds a fault only when its kind and endpoint match, so that a mismatch is reported while the
// command is prepared instead of being passed to the bus.
std::optional<SimTransportFault> transportFault(const Json& command, Error* error) {
  if (!checkKeys(command, {"action", "target", "endpoint", "kind", "count", "bytes", "seconds", "after"}, error)) {
    return std::nullopt;
  }
  SimTransportFault fault;
  std::optional<SimRole> role = SimRole::Dock;
  std::optional<std::uint64_t> endpoint, count, bytes, after;
  std::optional<double> seconds;
  std::optional<SimTransportFaultKind> kind;
  auto small = [](const Json* v) { return codeValue(v, 0xFFFFu); };
  if (!optionalField(command, "target", roleValue, role, error) ||
      !optionalField(
          command, "endpoint", [](const Json* v) { return codeValue(v, 0xFF); }, endpoint, error) ||
      !optionalField(command, "count", small, count, error) || !optionalField(command, "bytes", small, bytes, error) ||
      !optionalField(command, "after", small, after, error) ||
      !optionalField(command, "seconds", secondsValue, seconds, error) ||
      !optionalField(command, "kind", faultKind, kind, error)) {
    return std::nullopt;
  }
  if (!kind) {
    scriptFail(error, "A fault needs \"kind\".");
    return std::nullopt;
  }
  // The alternate setting is chosen with a request on the control pipe.
  const bool controlKind = *kind == SimTransportFaultKind::AlternateSettingRefused;
  // Only this kind has a default endpoint. For read and write kinds a missing endpoint stays empty
  // and is caught by the match below.
  if (controlKind && !endpoint) endpoint = kControlEndpoint;
  const bool writeKind = *kind == SimTransportFaultKind::WriteTimeout || *kind == SimTransportFaultKind::WriteShort ||
                         *kind == SimTransportFaultKind::WriteIOError;
  // An empty optional compares unequal to any value, so these comparisons need no separate test
  // for a missing endpoint.
  const bool readEndpoint = endpoint == usb::kCommandInEndpoint || endpoint == usb::kImageInEndpoint;
  // Chooses the endpoint rule by kind. For example, "read-timeout" with endpoint 0x82 fits,
  // "write-short" with 0x81 does not, and "write-short" with no endpoint fails as well. Passing
  // this test also proves that `endpoint` is engaged for the dereference further down.
  const bool fits = controlKind ? endpoint == kControlEndpoint
                    : writeKind ? endpoint == usb::kCommandOutEndpoint
                                : readEndpoint;
  if (!fits) {
    scriptFail(error,
               "Write faults belong to endpoint 0x01, read faults to 0x81 or 0x82, \"alternate-setting-refused\" to "
               "the control pipe 0x00.");
    return std::nullopt;
  }
  // The test is for presence and not for the value, so even "seconds" of 0 is refused with another
  // kind.
  if (seconds && *kind != SimTransportFaultKind::ReadDelayed) {
    scriptFail(error, "Only \"read-delayed\" takes \"seconds\".");
    return std::nullopt;
  }
  fault.role = *role;
  fault.endpoint = static_cast<std::uint8_t>(*endpoint);
  fault.kind = *kind;
  fault.count = static_cast<unsigned>(count.value_or(1));
  fault.bytes = bytes.value_or(0);
  fault.seconds = seconds.value_or(0.0);
  fault.after = static_cast<unsigned>(after.value_or(0));
  return fault;
}

// What the preparation of one command reads.
struct CommandInput {
  // These references are valid only during the preparation call, since the action text is a local
  // of prepareCommand. A returned closure may run much later, so it must capture copies and never
  // this struct or its members.
  const Json& command;
  const std::string& action;
  const ScriptContext& context;
};

using Preparation = std::optional<PreparedCommand> (*)(const CommandInput&, Error*);

// The "index" of the dock or sensor a command names, 0 when absent.
std::optional<std::size_t> deviceIndex(const Json& command, Error* error) {
  // Accepts 0 to 16 inclusive. Only the range is checked here; whether such a device is present
  // depends on the bus at the time the closure runs, as devices can be added by earlier commands.
  std::optional<std::uint64_t> index = 0;
  if (!optionalField(
          command, "index", [](const Json* v) { return codeValue(v, 16); }, index, error)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*index);
}

// "dock", "redock", "lift": the sensor goes into or out of its dock.
std::optional<PreparedCommand> prepareSensorPlacement(const CommandInput& input, Error* error) {
  if (!checkKeys(input.command, {"action", "index"}, error)) return std::nullopt;
  const std::optional<std::size_t> index = deviceIndex(input.command, error);
  if (!index) return std::nullopt;
  const std::size_t sensor = *index;
  // The index was copied to a local so that the closure owns it. "dock" and "redock" both fall
  // through to the same dockSensor call.
  if (input.action == "lift") return PreparedCommand([sensor](SimulatedBus& bus, Json*) { bus.liftSensor(sensor); });
  return PreparedCommand([sensor](SimulatedBus& bus, Json*) { bus.dockSensor(sensor); });
}

// "ready", "in-range": a flag of the sensor, set or cleared.
std::optional<PreparedCommand> prepareSensorFlag(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  // The flag defaults to true, so {"action": "ready"} sets it and clearing it takes an explicit
  // "value" of false.
  std::optional<bool> value = true;
  if (!checkKeys(command, {"action", "index", "value"}, error)) return std::nullopt;
  const std::optional<std::size_t> index = deviceIndex(command, error);
  if (!index || !optionalField(command, "value", boolValue, value, error)) return std::nullopt;
  const std::size_t sensor = *index;
  const bool flag = *value;
  if (input.action == "ready") {
    return PreparedCommand([=](SimulatedBus& bus, Json*) { bus.setSensorReady(flag, sensor); });
  }
  return PreparedCommand([=](SimulatedBus& bus, Json*) { bus.setSensorInRange(flag, sensor); });
}

// "expose", "store-image": an image sent over the air now, or kept in the
// sensor's memory for a later pickup.
std::optional<PreparedCommand> prepareImage(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  if (!checkKeys(command,
                 {"action", "index", "payloadHex", "payloadFile", "phantom", "phantomParameter", "pattern", "rawFile",
                  "temperatureCode", "faults"},
                 error)) {
    return std::nullopt;
  }
  const std::optional<std::size_t> index = deviceIndex(command, error);
  if (!index) return std::nullopt;
  // The payload is read or encoded now, not when the closure runs. File and encoding errors
  // therefore appear while a scenario is being loaded, and no file is read while it plays.
  std::optional<std::vector<std::uint8_t>> payload = scriptPayload(command, input.context, error);
  if (!payload) return std::nullopt;
  std::optional<ImageStreamFaults> faults = imageFaults(jsonMember(command, "faults"), error);
  if (!faults) return std::nullopt;
  if (input.action == "store-image") {
    const std::size_t sensor = *index;
    // The bytes move into the closure, which keeps them for as long as it exists. They are const
    // inside it, so running it does not use them up.
    return PreparedCommand([sensor, bytes = std::move(*payload), f = *faults](SimulatedBus& bus, Json*) {
      bus.storeImage(bytes, sensor, f);
    });
  }
  return PreparedCommand(
      [bytes = std::move(*payload), f = *faults](SimulatedBus& bus, Json*) { bus.expose(bytes, f); });
}

// "status", "battery": an unsolicited status or battery report.
std::optional<PreparedCommand> prepareReport(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  const bool status = input.action == "status";
  std::optional<std::uint64_t> flags = 0, errors = 0, level = 80;
  // The default code depends on the action, while an explicit "command" replaces it for either
  // one. That lets a script send the same report under another command code.
  std::optional<std::uint64_t> code = status ? protocol::command::kStatusAlternate : protocol::command::kBatteryLevel;
  if (!checkKeys(command, {"action", "flags", "errors", "level", "command"}, error) ||
      !optionalField(
          command, "flags", [](const Json* v) { return codeValue(v, 0xFFFF); }, flags, error) ||
      !optionalField(
          command, "errors", [](const Json* v) { return codeValue(v, 0xFFFF); }, errors, error) ||
      !optionalField(
          command, "level", [](const Json* v) { return codeValue(v, 0xFF); }, level, error) ||
      !optionalField(
          command, "command", [](const Json* v) { return codeValue(v, 0xFFFFFFFFu); }, code, error)) {
    return std::nullopt;
  }
  if (status) {
    return PreparedCommand([=](SimulatedBus& bus, Json*) {
      bus.sendStatus(static_cast<std::uint16_t>(*flags), static_cast<std::uint16_t>(*errors),
                     static_cast<std::uint32_t>(*code));
    });
  }
  return PreparedCommand([=](SimulatedBus& bus, Json*) {
    bus.sendBattery(static_cast<std::uint8_t>(*level), static_cast<std::uint32_t>(*code));
  });
}

// "disconnect": the wireless link drops.
std::optional<PreparedCommand> prepareDisconnect(const CommandInput& input, Error* error) {
  if (!checkKeys(input.command, {"action"}, error)) return std::nullopt;
  return PreparedCommand([](SimulatedBus& bus, Json*) { bus.dropWirelessLink(); });
}

// "frame", "image-bytes": raw bytes on the reply pipe (framed) or the image
// pipe (as given).
std::optional<PreparedCommand> prepareInjectedBytes(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  const bool frame = input.action == "frame";
  std::optional<SimRole> role = SimRole::Dock;
  std::optional<std::uint64_t> code = 0, repeat = 1;
  std::optional<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
  // The name of the data field depends on the action: "payloadHex" for a frame, "hex" for image
  // bytes. As an example, {"action": "frame", "command": "0x10", "repeat": 3} ends in
  // injectCommandFrame with the dock, code 16, no payload bytes and a repeat of 3.
  if (!checkKeys(command, {"action", "target", "command", "payloadHex", "hex", "repeat"}, error) ||
      !optionalField(command, "target", roleValue, role, error) ||
      !optionalField(
          command, "command", [](const Json* v) { return codeValue(v, 0xFFFFFFFFu); }, code, error) ||
      !optionalField(
          command, "repeat", [](const Json* v) { return codeValue(v, kMaximumFrameRepeat); }, repeat, error) ||
      !optionalField(command, frame ? "payloadHex" : "hex", hexValue, bytes, error)) {
    return std::nullopt;
  }
  // "repeat" counts frames, so 0 is refused and its mere presence is refused for "image-bytes",
  // even with the value 1. The test looks at the JSON because the parsed value cannot tell a
  // default of 1 from a given one.
  if (*repeat == 0 || (!frame && command.contains("repeat"))) {
    scriptFail(error, "\"repeat\" is a count of frames from 1.");
    return std::nullopt;
  }
  if (frame) {
    return PreparedCommand([=](SimulatedBus& bus, Json*) {
      bus.injectCommandFrame(*role, static_cast<std::uint32_t>(*code), *bytes, *repeat);
    });
  }
  return PreparedCommand([=](SimulatedBus& bus, Json*) { bus.injectImageBytes(*role, *bytes); });
}

// "unplug-dock", "plug-dock": a dock leaves or rejoins the bus.
std::optional<PreparedCommand> prepareDockPlug(const CommandInput& input, Error* error) {
  if (!checkKeys(input.command, {"action", "index"}, error)) return std::nullopt;
  const std::optional<std::size_t> index = deviceIndex(input.command, error);
  if (!index) return std::nullopt;
  const std::size_t dock = *index;
  if (input.action == "unplug-dock") return PreparedCommand([dock](SimulatedBus& bus, Json*) { bus.unplugDock(dock); });
  return PreparedCommand([dock](SimulatedBus& bus, Json*) { bus.plugDock(dock); });
}

// "add-dock", "add-sensor": one more device, configured like the scenario's.
std::optional<PreparedCommand> prepareAddedDevice(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  std::optional<bool> docked = true;
  if (!checkKeys(command, {"action", "config", "docked"}, error) ||
      !optionalField(command, "docked", boolValue, docked, error)) {
    return std::nullopt;
  }
  // Starts from the built-in defaults, not from the devices already on the bus. Fields left out of
  // "config" therefore do not inherit what the scenario set for its first dock or sensor.
  SimBusConfig config;
  const Json* object = jsonMember(command, "config");
  const bool isDock = input.action == "add-dock";
  // The device object is wrapped under the key applyBusConfig expects, so an added device is
  // checked and parsed exactly like one in the "devices" section.
  if (object != nullptr && !applyBusConfig(Json{{isDock ? "dock" : "sensor", *object}}, config, error)) {
    return std::nullopt;
  }
  if (isDock) return PreparedCommand([dock = config.dock](SimulatedBus& bus, Json*) { bus.addDock(dock); });
  return PreparedCommand([sensor = config.sensor, d = *docked](SimulatedBus& bus, Json*) { bus.addSensor(sensor, d); });
}

// "reply": how a device answers a command from now on.
std::optional<PreparedCommand> prepareReplyRule(const CommandInput& input, Error* error) {
  std::optional<SimReplyRule> rule = replyRule(input.command, error);
  if (!rule) return std::nullopt;
  // The rule reaches the bus only when this closure runs. In a scenario, replies before that step
  // are not affected by it.
  return PreparedCommand([r = *rule](SimulatedBus& bus, Json*) { bus.addReplyRule(r); });
}

// "fault": a transfer that fails.
std::optional<PreparedCommand> prepareTransportFault(const CommandInput& input, Error* error) {
  std::optional<SimTransportFault> fault = transportFault(input.command, error);
  if (!fault) return std::nullopt;
  return PreparedCommand([f = *fault](SimulatedBus& bus, Json*) { bus.addTransportFault(f); });
}

// "event": a named mark that later steps may wait for.
std::optional<PreparedCommand> prepareEvent(const CommandInput& input, Error* error) {
  const Json& command = input.command;
  std::optional<std::string> name;
  if (!checkKeys(command, {"action", "name"}, error) || !optionalField(command, "name", eventNameValue, name, error)) {
    return std::nullopt;
  }
  // The name has no sensible default, so it is required here even though it was parsed as
  // optional.
  if (!name) {
    scriptFail(error, "An event needs \"name\".");
    return std::nullopt;
  }
  return PreparedCommand([n = *name](SimulatedBus& bus, Json*) { bus.noteEvent(n); });
}

// "state": answers with the bus state.
std::optional<PreparedCommand> prepareStateQuery(const CommandInput& input, Error* error) {
  if (!checkKeys(input.command, {"action"}, error)) return std::nullopt;
  return PreparedCommand([](SimulatedBus& bus, Json* reply) {
    // A scheduled step runs with a null reply, so "state" in a scenario has nowhere to write and
    // does nothing.
    if (reply != nullptr) *reply = bus.stateJSON();
  });
}

// Every action a command may name, with its preparation.
// clang-format off
constexpr std::pair<std::string_view, Preparation> kPreparations[] = {
    {"dock", prepareSensorPlacement},
    {"redock", prepareSensorPlacement},
    {"lift", prepareSensorPlacement},
    {"ready", prepareSensorFlag},
    {"in-range", prepareSensorFlag},
    {"expose", prepareImage},
    {"store-image", prepareImage},
    {"status", prepareReport},
    {"battery", prepareReport},
    {"disconnect", prepareDisconnect},
    {"frame", prepareInjectedBytes},
    {"image-bytes", prepareInjectedBytes},
    {"unplug-dock", prepareDockPlug},
    {"plug-dock", prepareDockPlug},
    {"add-dock", prepareAddedDevice},
    {"add-sensor", prepareAddedDevice},
    {"reply", prepareReplyRule},
    {"fault", prepareTransportFault},
    {"event", prepareEvent},
    {"state", prepareStateQuery},
};
// clang-format on

std::optional<PreparedCommand> prepareCommand(const Json& command, const ScriptContext& context, Error* error) {
  // The single entry for all commands. {"action": "lift", "index": 1}, for example, finds
  // prepareSensorPlacement in the table and yields a closure that calls liftSensor(1). A new
  // action needs a row in the table, and its preparation must list every key it accepts.
  if (!command.is_object()) {
    scriptFail(error, "A script command must be a JSON object.");
    return std::nullopt;
  }
  std::optional<std::string> action = jsonString(command, "action");
  if (!action) {
    scriptFail(error, "A script command needs \"action\".");
    return std::nullopt;
  }
  const auto* found = std::find_if(std::begin(kPreparations), std::end(kPreparations),
                                   [&](const auto& entry) { return entry.first == *action; });
  if (found == std::end(kPreparations)) {
    scriptFail(error, "Unknown action \"" + *action + "\".");
    return std::nullopt;
  }
  // The temporary input refers to the local `action`, which is fine because the preparation
  // finishes before this function returns.
  return found->second(CommandInput{command, *action, context}, error);
}

// "descriptors": {"openFails", "configurationUnavailable", "configurationHex"}.
bool applyDescriptorBehaviour(const Json& object, SimDescriptorBehaviour& behaviour, Error* error) {
  std::optional<bool> openFails, unavailable;
  std::optional<std::vector<std::uint8_t>> configuration;
  if (!object.is_object()) return scriptFail(error, "\"descriptors\" must be an object.");
  if (!checkKeys(object, {"openFails", "configurationUnavailable", "configurationHex"}, error) ||
      !optionalField(object, "openFails", boolValue, openFails, error) ||
      !optionalField(object, "configurationUnavailable", boolValue, unavailable, error) ||
      !optionalField(object, "configurationHex", hexValue, configuration, error)) {
    return false;
  }
  // Assignments start only after every field has parsed, so a failure leaves the behaviour as it
  // was, and absent fields keep their earlier value.
  if (openFails) behaviour.openFails = *openFails;
  if (unavailable) behaviour.configurationUnavailable = *unavailable;
  if (configuration) behaviour.configuration = std::move(configuration);
  return true;
}

bool applyDockConfig(const Json& object, SimDockConfig& dock, Error* error) {
  if (!checkKeys(
          object,
          {"usbSerial", "selfAddressHex", "peerAddressHex", "interfaceProperties", "deviceProperties", "descriptors"},
          error)) {
    return false;
  }
  // Descriptors are applied before the remaining fields are checked, so a later error returns
  // false with them already changed.
  if (const Json* d = jsonMember(object, "descriptors");
      d != nullptr && !applyDescriptorBehaviour(*d, dock.descriptors, error)) {
    return false;
  }
  std::optional<std::string> serial;
  std::optional<RadioAddress> self, peer;
  if (!optionalField(object, "usbSerial", textValue, serial, error) ||
      !optionalField(object, "selfAddressHex", addressValue, self, error) ||
      !optionalField(object, "peerAddressHex", addressValue, peer, error)) {
    return false;
  }
  if (serial) dock.usbSerial = *serial;
  if (self) dock.selfAddress = *self;
  if (peer) dock.peerAddress = *peer;
  // Property overrides are copied as raw JSON; their contents are not checked at this point.
  if (const Json* p = jsonMember(object, "interfaceProperties")) dock.interfacePropertyOverrides = *p;
  if (const Json* p = jsonMember(object, "deviceProperties")) dock.devicePropertyOverrides = *p;
  return true;
}

bool applySensorConfig(const Json& object, SimSensorConfig& sensor, Error* error) {
  if (!checkKeys(object,
                 {"usbSerial", "sensorSerial", "selfAddressHex", "peerAddressHex", "modelText", "infoText", "roleText",
                  "firmwareText", "batteryLevel", "interfaceProperties", "deviceProperties", "descriptors"},
                 error)) {
    return false;
  }
  if (const Json* d = jsonMember(object, "descriptors");
      d != nullptr && !applyDescriptorBehaviour(*d, sensor.descriptors, error)) {
    return false;
  }
  std::optional<std::string> usbSerial, serial, model, info, role, firmware;
  std::optional<RadioAddress> self, peer;
  std::optional<std::uint64_t> battery;
  if (!optionalField(object, "usbSerial", textValue, usbSerial, error) ||
      !optionalField(object, "sensorSerial", textValue, serial, error) ||
      !optionalField(object, "modelText", textValue, model, error) ||
      !optionalField(object, "infoText", textValue, info, error) ||
      !optionalField(object, "roleText", textValue, role, error) ||
      !optionalField(object, "firmwareText", textValue, firmware, error) ||
      !optionalField(object, "selfAddressHex", addressValue, self, error) ||
      !optionalField(object, "peerAddressHex", addressValue, peer, error) ||
      !optionalField(
          object, "batteryLevel", [](const Json* v) { return codeValue(v, 0xFF); }, battery, error)) {
    return false;
  }
  if (usbSerial) sensor.usbSerial = *usbSerial;
  if (serial) sensor.sensorSerial = *serial;
  if (model) sensor.modelText = *model;
  if (info) sensor.infoText = *info;
  if (role) sensor.roleText = *role;
  if (firmware) sensor.firmwareText = *firmware;
  if (self) sensor.selfAddress = *self;
  if (peer) sensor.peerAddress = *peer;
  // The limit of 0xFF above makes this cast lossless. It does not enforce a percentage, so a
  // script may set a level such as 200.
  if (battery) sensor.batteryLevel = static_cast<std::uint8_t>(*battery);
  if (const Json* p = jsonMember(object, "interfaceProperties")) sensor.interfacePropertyOverrides = *p;
  if (const Json* p = jsonMember(object, "deviceProperties")) sensor.devicePropertyOverrides = *p;
  return true;
}

bool applyTiming(const Json& object, SimTiming& timing, Error* error) {
  // Maps each key to the member it fills, so a new delay needs one more row and no new branch. The
  // maps cannot be static, because the pointers refer to the `timing` of this call.
  const std::map<std::string, double*> fields = {{"replyDelay", &timing.replyDelay},
                                                 {"scanConnectDelay", &timing.scanConnectDelay},
                                                 {"scanDuration", &timing.scanDuration},
                                                 {"freshFlagsReplyDelay", &timing.freshFlagsReplyDelay},
                                                 {"statusDelay", &timing.statusDelay},
                                                 {"exposureToTransfer", &timing.exposureToTransfer},
                                                 {"transferToFirstFrame", &timing.transferToFirstFrame},
                                                 {"transferCompleteDelay", &timing.transferCompleteDelay},
                                                 {"postTransferReadyDelay", &timing.postTransferReadyDelay}};
  const std::map<std::string, double*> rates = {{"wirelessBytesPerSecond", &timing.wirelessBytesPerSecond},
                                                {"dockedBytesPerSecond", &timing.dockedBytesPerSecond}};
  if (!object.is_object()) return scriptFail(error, "\"timing\" must be an object.");
  // Values are written as they are read, so keys handled before a bad one have already changed
  // `timing` when this returns false.
  for (const auto& [key, value] : object.items()) {
    if (auto rate = rates.find(key); rate != rates.end()) {
      // A value that is not a number becomes -1, which the range test below refuses, so one
      // message covers both cases. A rate of 0 is accepted.
      const double bytesPerSecond = isJSONNumber(&value) ? value.get<double>() : -1.0;
      if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0 || bytesPerSecond > kMaximumBytesPerSecond) {
        return scriptFail(error, "Invalid rate \"" + key + "\".");
      }
      *rate->second = bytesPerSecond;
      continue;
    }
    if (key == "framesPerChunk") {
      // A chunk needs at least one frame, so 0 is refused separately from the upper limit that the
      // parser applies.
      std::optional<std::uint64_t> frames = jsonUnsigned(&value, 256);
      if (!frames || *frames == 0) return scriptFail(error, "\"framesPerChunk\" must be 1 to 256.");
      timing.framesPerChunk = *frames;
      continue;
    }
    // Any key left at this point must be a delay in seconds. With "replyDelay": 0.25, the lookup
    // finds the pointer to timing.replyDelay and 0.25 is stored through it.
    auto field = fields.find(key);
    if (field == fields.end()) return scriptFail(error, "Unknown timing \"" + key + "\".");
    std::optional<double> seconds = secondsValue(&value);
    if (!seconds) return scriptFail(error, "Invalid timing \"" + key + "\".");
    *field->second = *seconds;
  }
  return true;
}

}  // namespace

// Overlays the given JSON on `config`: sections and fields that are absent keep what the caller
// put there. A false return can leave `config` partly updated, so it should then be discarded, as
// parseScenario and prepareAddedDevice do with their local copies.
bool applyBusConfig(const Json& object, SimBusConfig& config, Error* error) {
  if (!checkKeys(object, {"dock", "sensor", "timing", "sensorStartsDocked", "imagePipeDrivesClock"}, error))
    return false;
  if (const Json* dock = jsonMember(object, "dock"); dock != nullptr && !applyDockConfig(*dock, config.dock, error)) {
    return false;
  }
  if (const Json* sensor = jsonMember(object, "sensor");
      sensor != nullptr && !applySensorConfig(*sensor, config.sensor, error)) {
    return false;
  }
  if (const Json* timing = jsonMember(object, "timing");
      timing != nullptr && !applyTiming(*timing, config.timing, error)) {
    return false;
  }
  std::optional<bool> docked, drives;
  if (!optionalField(object, "sensorStartsDocked", boolValue, docked, error) ||
      !optionalField(object, "imagePipeDrivesClock", boolValue, drives, error)) {
    return false;
  }
  if (docked) config.sensorStartsDocked = *docked;
  if (drives) config.imagePipeDrivesClock = *drives;
  return true;
}

std::optional<std::vector<std::uint8_t>> scriptPayload(const Json& command, const ScriptContext& context,
                                                       Error* error) {
  // The first key present decides, in the order "payloadHex", "payloadFile", then the image
  // sources. An invalid value in that key is an error and does not fall back to the next one.
  if (const Json* hex = jsonMember(command, "payloadHex")) {
    std::optional<std::vector<std::uint8_t>> bytes = hexValue(hex);
    if (!bytes) scriptFail(error, "\"payloadHex\" is not hexadecimal.");
    return bytes;
  }
  if (const Json* file = jsonMember(command, "payloadFile")) {
    if (!file->is_string()) {
      scriptFail(error, "\"payloadFile\" must be a path.");
      return std::nullopt;
    }
    // The same base folder rule as for "rawFile" applies. The bytes are used as the payload
    // without being encoded, and the size limit is enforced by the read.
    return readSmallRegularFile(context.baseFolder / file->get<std::string>(), kMaximumPayloadFileBytes, error);
  }
  std::optional<std::unique_ptr<fixtures::ImageSource>> source = imageSource(command, context, error);
  if (!source) return std::nullopt;
  // Here the optional is engaged but the pointer is null, meaning the command named no image at
  // all.
  if (!*source) {
    scriptFail(error, "An image needs \"payloadHex\", \"payloadFile\", \"phantom\", \"pattern\" or \"rawFile\".");
    return std::nullopt;
  }
  const std::vector<std::uint16_t> samples = (*source)->samples();
  // The encoder is given exactly one sample per pixel, 950 x 1350 = 1,282,500 in total, so a
  // source of another size stops here with a clear message.
  if (samples.size() != kImageSampleCount) {
    scriptFail(error, "The image source did not give 950 x 1350 samples.");
    return std::nullopt;
  }
  return payloadForSamples(samples, command, error);
}

bool validateScriptCommand(const Json& command, const ScriptContext& context, Error* error) {
  // Performs the full preparation, including file reads and encoding, and then drops the closure.
  // Running the command later prepares it again, so a payload file that changed in between is read
  // afresh.
  return prepareCommand(command, context, error).has_value();
}

bool runScriptCommand(SimulatedBus& bus, const Json& command, const ScriptContext& context, Json* reply, Error* error) {
  // Preparation has to finish before the bus is used, so that a command with an error in its last
  // field has no partial effect.
  std::optional<PreparedCommand> prepared = prepareCommand(command, context, error);
  if (!prepared) return false;
  (*prepared)(bus, reply);
  return true;
}

std::optional<Scenario> parseScenario(std::string_view text, const ScriptContext& context, Error* error) {
  std::optional<Json> root = parseStrictJSON(text, JSONReadLimits{kMaximumScenarioBytes, 32, 100000, true}, error);
  if (!root) return std::nullopt;
  if (!checkKeys(*root, {"schemaVersion", "devices", "steps"}, error)) return std::nullopt;
  // The allowed range is 1 to 1, so any other version, a missing one or a value that is not an
  // integer is refused before the devices and steps are read.
  if (!jsonInteger(jsonMember(*root, "schemaVersion"), 1, 1)) {
    scriptFail(error, "A scenario needs \"schemaVersion\" 1.");
    return std::nullopt;
  }
  Scenario scenario;
  if (const Json* devices = jsonMember(*root, "devices");
      devices != nullptr && !applyBusConfig(*devices, scenario.config, error)) {
    return std::nullopt;
  }
  // "steps" is required but may be an empty array, which gives a scenario that only configures the
  // devices.
  const Json* steps = jsonMember(*root, "steps");
  if (steps == nullptr || !steps->is_array()) {
    scriptFail(error, "A scenario needs a \"steps\" array.");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < steps->size(); ++i) {
    // A copy, because the scheduling keys are removed from it below while the parsed document
    // stays as it is.
    Json step = (*steps)[i];
    if (!step.is_object()) {
      scriptFail(error, "Step " + std::to_string(i) + " is not an object.");
      return std::nullopt;
    }
    // A step without scheduling keys gets a delay of 0 and waits for no event. The occurrence of 1
    // matters only when "after" names an event.
    std::optional<double> at = 0.0;
    std::optional<std::string> after;
    std::optional<std::uint64_t> occurrence = 1;
    if (!optionalField(step, "at", secondsValue, at, error) ||
        !optionalField(step, "after", eventNameValue, after, error) ||
        !optionalField(
            step, "occurrence", [](const Json* v) { return jsonUnsigned(v, kMaximumOccurrence); }, occurrence, error)) {
      return std::nullopt;
    }
    // Occurrences count from 1, and a count without an event to count is refused. Presence is
    // tested on the JSON, since the preset 1 would hide whether the key was given.
    if (*occurrence == 0 || (step.contains("occurrence") && !after)) {
      scriptFail(error, "Step " + std::to_string(i) + ": \"occurrence\" counts from 1 and needs \"after\".");
      return std::nullopt;
    }
    // These keys belong to the step and not to the command, and checkKeys would refuse "at" as
    // unknown. From {"action": "event", "name": "go", "at": 2} the preparation sees only "action"
    // and "name", while 2 is kept as the delay.
    for (const char* key : {"at", "after", "occurrence"}) step.erase(key);
    // Collected separately so that the step number, counted from 0, can be put in front of the
    // message before it reaches the caller.
    Error stepError;
    std::optional<PreparedCommand> prepared = prepareCommand(step, context, &stepError);
    if (!prepared) {
      scriptFail(error, "Step " + std::to_string(i) + ": " + stepError.message);
      return std::nullopt;
    }
    // Moving the JSON into the step is possible because the prepared closure holds no reference to
    // it. The step keeps both the command and its closure, so playing it needs no second
    // preparation.
    scenario.steps.push_back(
        ScenarioStep{*at, std::move(after), static_cast<unsigned>(*occurrence), std::move(step), std::move(*prepared)});
  }
  return scenario;
}

std::optional<Scenario> loadScenarioFile(const std::filesystem::path& path, Error* error) {
  std::optional<std::vector<std::uint8_t>> bytes = readSmallRegularFile(path, kMaximumScenarioBytes, error);
  if (!bytes) return std::nullopt;
  ScriptContext context;
  // Files named in a scenario are found relative to the scenario itself: "tests/a.json" with
  // "payloadFile" "x.bin" reads "tests/x.bin". A bare "a.json" has no parent path, so the current
  // folder is used.
  context.baseFolder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The view borrows the bytes without copying them, so `bytes` must outlive the parsing, which it
  // does as a local of this function.
  return parseScenario(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), context, error);
}

void scheduleScenario(SimulatedBus& bus, const Scenario& scenario) {
  for (const ScenarioStep& step : scenario.steps) {
    // The closure is copied out of the step, so the scenario may be destroyed before the bus runs
    // it. The null reply tells the command that nobody waits for an answer.
    auto action = [run = step.run](SimulatedBus& target) { run(target, nullptr); };
    // With an event, `at` is passed along with the occurrence; without one it is a plain delay. A
    // step with "after": "go", "occurrence": 2 and "at": 0.5 becomes afterEvent("go", 2, 0.5,
    // ...). Nothing is run by this function itself beyond these registrations.
    if (step.afterEvent) {
      bus.afterEvent(*step.afterEvent, step.occurrence, step.at, std::move(action));
    } else {
      bus.after(step.at, std::move(action));
    }
  }
}

}  // namespace ostrel::sim
