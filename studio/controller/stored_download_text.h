#pragma once

// The words of the stored-image download: its journal events, the texts of
// the capture footer, the confirmation and the hand-over from an idle
// receiver.

#include <string_view>

namespace ostrel::studio::stored_download_text {

// The only transport the studio retrieves a stored image with.
inline constexpr std::string_view kDockedTransport = "docked-usb";

inline constexpr std::string_view kRequestedEvent = "stored_image_download_requested_by_user";
inline constexpr std::string_view kCancelledEvent = "stored_image_cancelled_before_request";
inline constexpr std::string_view kResumeEvent = "stored_image_automatic_resume";

// The footer's hints.
inline constexpr std::string_view kHintOffline = "Available in live capture mode.";
inline constexpr std::string_view kHintPending = "Finishing the receiver · Keep sensor docked";
inline constexpr std::string_view kHintActive = "Retrieving stored image · Do not expose";
inline constexpr std::string_view kHintAwaitingSucceeded = "Checking docked sensor before resuming capture.";
inline constexpr std::string_view kHintAwaitingFailed = "Recovery stopped · Check saved session.";
inline constexpr std::string_view kHintNotDocked = "Dock the sensor to retrieve its last image.";
inline constexpr std::string_view kHintAvailable = "From sensor memory · No new exposure";
inline constexpr std::string_view kHintBusy = "Wait for the current receiver operation.";
// Automatic capture failed and no receiver runs: a fresh docking checks the
// sensor again, or, after a failure that keeps it stopped, the session needs
// looking at.
inline constexpr std::string_view kHintReseatToRetry = "Reseat the sensor to check it again.";
inline constexpr std::string_view kHintStopped = "Automatic capture stopped · Check saved session.";
inline constexpr std::string_view kDownloadToolTip =
    "Retrieves the image stored inside the docked sensor, then calibrates and saves it to your capture folder. Keep "
    "the sensor docked throughout the download. Does not take an X-ray.";
inline constexpr std::string_view kDestinationFallbackTitle = "Capture folder";
inline constexpr std::string_view kDestinationAccessibilityLabel = "Choose capture destination folder";
// Around the capture folder's path.
inline constexpr std::string_view kDestinationToolTipPrefix = "Capture folder: ";
inline constexpr std::string_view kDestinationToolTipSuffix = "\nClick to change.";

// The confirmation.
inline constexpr std::string_view kConfirmMessage = "Download the image stored in the sensor?";
inline constexpr std::string_view kConfirmInformative =
    "Keep the sensor docked throughout the download. The saved frame will be retrieved over USB, calibrated and "
    "exported to your capture folder. Do not take a new exposure.";
inline constexpr std::string_view kConfirmButton = "Download Last Image";
inline constexpr std::string_view kCancelButton = "Cancel";

// Stopping an idle continuous receiver first.
inline constexpr std::string_view kPreparingTitle = "Preparing stored-image download";
inline constexpr std::string_view kPreparingDetail =
    "Keep the sensor docked. Saving the idle receiver session before retrieving sensor memory.";

inline constexpr std::string_view kDockingChangedFailure =
    "Stored-image download requires the same docked sensor. No recovery request was sent.";

}  // namespace ostrel::studio::stored_download_text
