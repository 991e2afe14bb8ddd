// Script commands and scenario files of the simulator: what is refused, and
// that a scenario's steps happen at their times on the bus.

#include <gtest/gtest.h>

#include "platform/simulator/script_commands.h"
#include "tests/platform/simulator_test_support.h"

namespace ostrel::sim {
namespace {

// Feeds JSON commands and scenario texts to the simulator and checks both refusals and effects.
// Refusals are tables of bad input, each compared with its exact message, and need no bus. Effects
// run on a SimulatorFixture whose clock is moved by the test, so scenario times are reached
// without real waiting. A scenario is parsed, its config builds the fixture, and scheduleScenario
// then puts its steps on the bus. Results are seen through opened links, registry IDs or the JSON
// that the "state" action returns.
TEST(SimulatorScriptTest, MalformedCommandsAreRefusedWithAReason) {
  struct Case {
    Json command;
    const char* message;
  };
  // Each row is meant to break one rule, and its other fields show what is accepted. 73 is 0x49
  // written as a number, so that row is refused for its delay and not its command. "abc" has only
  // hexadecimal digits, but three of them do not make whole bytes. "cycle waiting" fails for its
  // space, while "cycle_waiting" is used as a valid event name further down.
  const std::vector<Case> cases = {
      {Json{{"act", "lift"}}, "A script command needs \"action\"."},
      {Json{{"action", "levitate"}}, "Unknown action \"levitate\"."},
      {Json{{"action", "lift"}, {"sensor", 1}}, "Unknown key \"sensor\"."},
      {Json{{"action", "ready"}, {"value", 1}}, "Invalid value for \"value\"."},
      {Json{{"action", "reply"}, {"target", "sensor"}}, "A reply rule needs \"command\"."},
      {Json{{"action", "reply"}, {"command", "0x49"}, {"target", "host"}}, "Invalid value for \"target\"."},
      {Json{{"action", "reply"}, {"command", "0x1G"}}, "Invalid value for \"command\"."},
      {Json{{"action", "reply"}, {"command", 73}, {"delay", -1}}, "Invalid value for \"delay\"."},
      {Json{{"action", "fault"}, {"endpoint", "0x02"}, {"kind", "read-timeout"}},
       "Write faults belong to endpoint 0x01, read faults to 0x81 or 0x82, \"alternate-setting-refused\" to the "
       "control pipe 0x00."},
      {Json{{"action", "fault"}, {"endpoint", "0x81"}, {"kind", "alternate-setting-refused"}},
       "Write faults belong to endpoint 0x01, read faults to 0x81 or 0x82, \"alternate-setting-refused\" to the "
       "control pipe 0x00."},
      {Json{{"action", "fault"}, {"endpoint", "0x81"}, {"kind", "read-timeout"}, {"seconds", 2}},
       "Only \"read-delayed\" takes \"seconds\"."},
      {Json{{"action", "frame"}, {"command", "0x80"}, {"repeat", 0}}, "\"repeat\" is a count of frames from 1."},
      {Json{{"action", "event"}}, "An event needs \"name\"."},
      {Json{{"action", "event"}, {"name", "cycle waiting"}}, "Invalid value for \"name\"."},
      {Json{{"action", "expose"}},
       "An image needs \"payloadHex\", \"payloadFile\", \"phantom\", \"pattern\" or \"rawFile\"."},
      {Json{{"action", "expose"}, {"payloadHex", "abc"}}, "\"payloadHex\" is not hexadecimal."},
      {Json{{"action", "expose"}, {"phantom", "skull"}}, "Unknown phantom (smooth, gradient, dark, steps, constant)."},
      {Json{{"action", "expose"}, {"payloadHex", "00000000"}, {"faults", {{"dropTerminal", "yes"}}}},
       "Invalid value for \"dropTerminal\"."},
      {Json{{"action", "status"}, {"flags", 70000}}, "Invalid value for \"flags\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.dump());
    // A new Error for each row keeps an earlier message from satisfying a later comparison.
    Error error;
    EXPECT_FALSE(validateScriptCommand(c.command, {}, &error));
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(SimulatorScriptTest, ScenarioStepsHappenAtTheirTimes) {
  // The "at" times are counted from the start of the scenario, not from the step before: the three
  // advances of 1.0 below reach the steps at 1.0, 2.0 and 3.0 in turn.
  const char* text = R"({
    "schemaVersion": 1,
    "devices": {"sensor": {"sensorSerial": "S0000042"}, "timing": {"replyDelay": 0.01}, "sensorStartsDocked": false},
    "steps": [
      {"at": 1.0, "action": "dock"},
      {"at": 2.0, "action": "reply", "target": "sensor", "command": "0x49", "withhold": true},
      {"at": 3.0, "action": "lift"}
    ]})";
  Error error;
  std::optional<Scenario> scenario = parseScenario(text, {}, &error);
  ASSERT_TRUE(scenario) << error.debugString();
  EXPECT_EQ(scenario->config.sensor.sensorSerial, "S0000042");
  EXPECT_FALSE(scenario->config.sensorStartsDocked);

  testing::SimulatorFixture sim(scenario->config);
  // Building the fixture applies only the scenario's devices; the steps do nothing until they are
  // scheduled here.
  scheduleScenario(*sim.bus, *scenario);
  // The config starts the sensor undocked, and an undocked sensor has no registry entry.
  EXPECT_FALSE(sim.bus->deviceRegistryEntryID(SimRole::Sensor));
  sim.clock.advance(1.0);
  // Can only be opened after the "dock" step, since before it there is no sensor on the bus.
  testing::OpenedLink sensor = sim.open(kLinkSensorIndex, &error);
  ASSERT_TRUE(sensor.out) << error.debugString();
  ASSERT_TRUE(sensor.send(0x49));
  const std::vector<testing::Frame> frames = sensor.drainFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  // The frame's payload comes without its envelope, so the serial starts at 56. It must be the one
  // from the scenario's "devices", which proves that the config reached the device.
  EXPECT_EQ(std::string(frames[0].payload.begin() + 56, frames[0].payload.begin() + 64), "S0000042");
  sim.clock.advance(1.0);
  ASSERT_TRUE(sensor.send(0x49));
  EXPECT_TRUE(sensor.drainFrames(2).empty()) << "withheld from the 2-second step on";
  sim.clock.advance(1.0);
  EXPECT_FALSE(sim.bus->deviceRegistryEntryID(SimRole::Sensor));
}

// A step may wait for an event instead of a time: the receiver reading the
// dock's image pipe ("listening"), a Ready it read, or an event a harness
// passes on ("event" commands), counted by occurrence.
TEST(SimulatorScriptTest, ScenarioStepsCanWaitForEvents) {
  // With "after", the "at" time is a delay counted from the event: the lift comes 0.5 seconds
  // after the first "listening". The battery step has no delay and fires on the second
  // "cycle_waiting".
  const char* text = R"({
    "schemaVersion": 1,
    "steps": [
      {"after": "listening", "at": 0.5, "action": "lift"},
      {"after": "cycle_waiting", "occurrence": 2, "action": "battery", "level": 33}
    ]})";
  Error error;
  std::optional<Scenario> scenario = parseScenario(text, {}, &error);
  ASSERT_TRUE(scenario) << error.debugString();
  testing::SimulatorFixture sim(scenario->config);
  scheduleScenario(*sim.bus, *scenario);
  testing::OpenedLink dock = sim.open(kLinkDockIndex, &error);
  ASSERT_TRUE(dock.image) << error.debugString();
  // Ten simulated seconds pass on the command pipe, far more than the step's 0.5, yet the sensor
  // stays because the image pipe has not been read.
  EXPECT_TRUE(dock.read(*dock.in, 10.0).bytes.empty());
  EXPECT_TRUE(sim.bus->deviceRegistryEntryID(SimRole::Sensor)) << "no time lifts the sensor, only a listener";
  // This short read raises "listening" but covers only 0.01 of the 0.5 seconds; the 1.0-second
  // read after it carries the clock past the lift.
  dock.read(*dock.image, 0.01);
  dock.read(*dock.in, 1.0);
  EXPECT_FALSE(sim.bus->deviceRegistryEntryID(SimRole::Sensor));

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runScriptCommand(*sim.bus, Json{{"action", "event"}, {"name", "cycle_waiting"}}, {}, nullptr, &error))
        << error.debugString();
    const bool second = i == 1;
    // Compares two booleans, so it tests both rounds: after the first event the battery frame must
    // be absent, after the second it must be the only frame, 0x90 with the single byte 33.
    EXPECT_EQ(dock.drainFrames(1) == (std::vector<testing::Frame>{{0x90, {33}}}), second);
  }
  Json state;
  ASSERT_TRUE(runScriptCommand(*sim.bus, Json{{"action", "state"}}, {}, &state, &error));
  EXPECT_EQ(state["events"], (Json{{"cycle_waiting", 2}, {"listening", 1}}));
}

TEST(SimulatorScriptTest, ScenarioRefusesUnknownFieldsAndBadSteps) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages about a step's command or its "occurrence" carry the step's index, counted from 0.
  // "0a0a" is valid hexadecimal and is still refused, so more than its digits is checked. The
  // number 1 does not pass for true in "openFails".
  const std::vector<Case> cases = {
      {R"({"schemaVersion": 2, "steps": []})", "A scenario needs \"schemaVersion\" 1."},
      {R"({"schemaVersion": 1})", "A scenario needs a \"steps\" array."},
      {R"({"schemaVersion": 1, "steps": [{"at": -1, "action": "lift"}]})", "Invalid value for \"at\"."},
      {R"({"schemaVersion": 1, "steps": [{"action": "fly"}]})", "Step 0: Unknown action \"fly\"."},
      {R"({"schemaVersion": 1, "devices": {"timing": {"warp": 1}}, "steps": []})", "Unknown timing \"warp\"."},
      {R"({"schemaVersion": 1, "devices": {"timing": {"wirelessBytesPerSecond": -1}}, "steps": []})",
       "Invalid rate \"wirelessBytesPerSecond\"."},
      {R"({"schemaVersion": 1, "steps": [{"after": "", "action": "lift"}]})", "Invalid value for \"after\"."},
      {R"({"schemaVersion": 1, "steps": [{"occurrence": 2, "action": "lift"}]})",
       "Step 0: \"occurrence\" counts from 1 and needs \"after\"."},
      {R"({"schemaVersion": 1, "steps": [{"after": "ready", "occurrence": 0, "action": "lift"}]})",
       "Step 0: \"occurrence\" counts from 1 and needs \"after\"."},
      {R"({"schemaVersion": 1, "devices": {"dock": {"selfAddressHex": "0a0a"}}, "steps": []})",
       "Invalid value for \"selfAddressHex\"."},
      {R"({"schemaVersion": 1, "devices": {"sensor": {"descriptors": {"openFails": 1}}}, "steps": []})",
       "Invalid value for \"openFails\"."},
      {R"({"schemaVersion": 1, "devices": {"dock": {"descriptors": {"configurationHex": "0g"}}}, "steps": []})",
       "Invalid value for \"configurationHex\"."},
      {R"({"schemaVersion": 1, "devices": {"dock": {"descriptors": {"stall": true}}}, "steps": []})",
       "Unknown key \"stall\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error error;
    // A bad step is refused while parsing, so a faulty scenario never becomes something that could
    // be scheduled and fail halfway through.
    EXPECT_FALSE(parseScenario(c.text, {}, &error));
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(SimulatorScriptTest, ExposeWithAPhantomStoresAnEncodedPayload) {
  testing::SimulatorFixture sim;
  Error error;
  ASSERT_TRUE(runScriptCommand(*sim.bus, Json{{"action", "expose"}, {"phantom", "gradient"}}, {}, nullptr, &error))
      << error.debugString();
  Json state;
  // The fourth argument receives what a command returns. "expose" above passes nullptr for it, so
  // its effect has to be read back with "state".
  ASSERT_TRUE(runScriptCommand(*sim.bus, Json{{"action", "state"}}, {}, &state, &error));
  EXPECT_EQ(state["sensors"][0]["imageInMemory"], true) << "docked: nothing on the wire, kept in memory";
}

// Actions that share their checks still each reach their own bus operation:
// the state after every command shows it.
TEST(SimulatorScriptTest, EachActionReachesItsOwnBusOperation) {
  // "pointer" is a JSON pointer into the answer of "state", such as "/sensors/0/docked" for the
  // first sensor.
  struct Case {
    Json command;
    std::string pointer;
    Json expected;
  };
  // The rows run in order on one bus, and each relies on what the earlier ones left. The second
  // "lift" undocks the sensor again so that "redock" has something to change. "ready" without a
  // value means true, which shows because the row before set it to false. The "in-range" row
  // expects "ready" to stay true: if it reached the operation behind "ready", its false would show
  // there. Added devices appear at index 1, after the built-in ones.
  const Case cases[] = {
      {Json{{"action", "lift"}}, "/sensors/0/docked", false},
      {Json{{"action", "dock"}}, "/sensors/0/docked", true},
      {Json{{"action", "lift"}}, "/sensors/0/docked", false},
      {Json{{"action", "redock"}}, "/sensors/0/docked", true},
      {Json{{"action", "ready"}, {"value", false}}, "/sensors/0/ready", false},
      {Json{{"action", "ready"}}, "/sensors/0/ready", true},
      {Json{{"action", "in-range"}, {"value", false}}, "/sensors/0/ready", true},
      {Json{{"action", "store-image"}, {"payloadHex", "00000000"}}, "/sensors/0/imageInMemory", true},
      {Json{{"action", "unplug-dock"}}, "/docks/0/attached", false},
      {Json{{"action", "plug-dock"}}, "/docks/0/attached", true},
      {Json{{"action", "add-dock"}}, "/docks/1/attached", true},
      {Json{{"action", "add-sensor"}, {"docked", false}}, "/sensors/1/docked", false},
  };
  // Made outside the loop on purpose: a new fixture for each row would lose the state that the
  // next row starts from.
  testing::SimulatorFixture sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.dump());
    Error error;
    ASSERT_TRUE(runScriptCommand(*sim.bus, c.command, {}, nullptr, &error)) << error.debugString();
    Json state;
    ASSERT_TRUE(runScriptCommand(*sim.bus, Json{{"action", "state"}}, {}, &state, &error));
    const Json::json_pointer pointer(c.pointer);
    // at() throws on a missing path, so the path is tested first and a failure prints the whole
    // state.
    ASSERT_TRUE(state.contains(pointer)) << state.dump();
    EXPECT_EQ(state.at(pointer), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::sim
