/*
 * Gathers a fake program's arguments, steps and ending in one JSON document, then writes it beside
 * a copy of that program. Chained calls append one object each to the array that steps() picks, so
 * the order of calls is the order in the script. Nothing reaches the disk before install(), which
 * leaves the builder unchanged and can be repeated for another folder.
 */
#include "tests/studio/support/fake_receiver_script.h"

#include <fstream>
#include <stdexcept>

#include "common/json.h"
#include "tests/support/child_process.h"

namespace ostrel::studio::testing {

FakeReceiverScript::FakeReceiverScript(std::vector<std::string> arguments)
    : script_(Json{{"arguments", arguments}, {"steps", Json::array()}, {"exitStatus", 0}}) {}

// Picks the main list until onInterrupt() has been called and the interrupt's list from then on.
// There is no way back, so the main steps have to be added first.
Json& FakeReceiverScript::steps() {
  if (!addingInterruptSteps_) return script_["steps"];
  return script_["interrupt"]["steps"];
}

FakeReceiverScript& FakeReceiverScript::standardError(std::string_view chunk) {
  steps().push_back(Json{{"stderr", chunk}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::standardOutput(std::string_view chunk) {
  steps().push_back(Json{{"stdout", chunk}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::writeFile(const std::filesystem::path& path, std::string_view contents) {
  steps().push_back(Json{{"file", path.string()}, {"contents", contents}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::expectInput(std::string_view bytes) {
  steps().push_back(Json{{"expectInput", bytes}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::closeStandardInput() {
  steps().push_back(Json{{"closeInput", true}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::waitForInterrupt() {
  steps().push_back(Json{{"waitForInterrupt", true}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::requireOnlyStandardDescriptors() {
  steps().push_back(Json{{"onlyStandardDescriptors", true}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::standardErrorFromFile(const std::filesystem::path& path,
                                                              std::size_t chunkBytes) {
  steps().push_back(Json{{"stderrFile", path.string()}, {"chunkBytes", chunkBytes}});
  return *this;
}

FakeReceiverScript& FakeReceiverScript::exitWith(int status) {
  // Without the erase, killedBy(9).exitWith(3) would still carry the signal next to status 3.
  script_.erase("exitSignal");
  script_["exitStatus"] = status;
  return *this;
}

FakeReceiverScript& FakeReceiverScript::killedBy(int signalNumber) {
  script_["exitSignal"] = signalNumber;
  return *this;
}

// A second call replaces the whole interrupt object, dropping the interrupt steps added so far.
FakeReceiverScript& FakeReceiverScript::onInterrupt(int status) {
  script_["interrupt"] = Json{{"steps", Json::array()}, {"exitStatus", status}};
  addingInterruptSteps_ = true;
  return *this;
}

std::filesystem::path FakeReceiverScript::install(const std::filesystem::path& folder, const std::string& name) const {
  const std::filesystem::path program = ostrel::testing::copyExecutable(fakeReceiverProgram(), folder, name);
  std::ofstream file(program.string() + std::string(kFakeReceiverScriptSuffix));
  file << script_.dump();
  // A file that could not be opened also leaves the stream failed, so it ends here too.
  if (!file) throw std::runtime_error("the fake receiver's script could not be written");
  return program;
}

std::filesystem::path fakeReceiverProgram() { return OSTREL_FAKE_RECEIVER_PROGRAM; }

}  // namespace ostrel::studio::testing
