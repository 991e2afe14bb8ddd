#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb/link_protocols.h"

namespace ostrel::testing {

// An IN pipe whose reads are scripted by the test. A read takes the next
// scripted result; with none queued it waits until the test queues one or
// closes the pipe (after which empty reads time out at once). The test can
// wait, without sleeping, until the reader has come back for its n-th read,
// which means every earlier read has been fully recorded.
class ScriptedPipe final : public OstrelLinkCheckPipe {
 public:
  struct Result {
    std::vector<std::uint8_t> bytes;
    bool succeeded = true;
    std::optional<Error> error;           // with succeeded = false
    std::optional<std::size_t> reported;  // a byte count other than bytes.size()
  };

  static Result data(std::vector<std::uint8_t> bytes) {
    return Result{std::move(bytes), true, std::nullopt, std::nullopt};
  }
  static Result timeout(std::vector<std::uint8_t> bytes = {}) {
    return Result{
        std::move(bytes), false,
        Error{std::string(kUSBHostErrorDomain), static_cast<int>(USBHostErrorCode::Timeout), "timed out", 0, nullptr},
        std::nullopt};
  }
  static Result failure(USBHostErrorCode code, std::vector<std::uint8_t> bytes = {}) {
    return Result{std::move(bytes), false,
                  Error{std::string(kUSBHostErrorDomain), static_cast<int>(code), "transfer failed", 0, nullptr},
                  std::nullopt};
  }

  explicit ScriptedPipe(std::uint8_t endpoint = 0x82) : endpoint_(endpoint) {}

  std::uint8_t endpointAddress() const override { return endpoint_; }

  bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* bytesTransferred, double,
                             Error* error) override {
    std::unique_lock lock(mutex_);
    readsStarted_ += 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !results_.empty() || closed_; });
    Result result = results_.empty() ? timeout() : std::move(results_.front());
    if (!results_.empty()) results_.pop_front();
    const std::size_t count = std::min(result.bytes.size(), data.size());
    std::copy_n(result.bytes.begin(), count, data.begin());
    if (bytesTransferred != nullptr) *bytesTransferred = result.reported.value_or(count);
    // A failure scripted without an error leaves the caller's error as it
    // was: a platform that does not say why a read failed.
    if (!result.succeeded && result.error && error != nullptr) *error = *result.error;
    return result.succeeded;
  }

  void push(Result result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Waits until the reader has started its n-th read.
  void waitForReadsStarted(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return readsStarted_ >= count; });
  }
  std::size_t readsStarted() {
    std::lock_guard lock(mutex_);
    return readsStarted_;
  }

 private:
  std::uint8_t endpoint_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result> results_;
  std::size_t readsStarted_ = 0;
  bool closed_ = false;
};

// An opened interface that hands out one scripted pipe per address.
class FakeInterface final : public OstrelLinkCheckInterface {
 public:
  bool selectAlternateSetting(std::uint8_t setting, Error*) override {
    alternateSettings.push_back(setting);
    return true;
  }
  std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t address, Error*) override {
    return std::make_shared<ScriptedPipe>(address);
  }
  void destroy() override { destroyed = true; }

  std::vector<std::uint8_t> alternateSettings;
  bool destroyed = false;
};

}  // namespace ostrel::testing
