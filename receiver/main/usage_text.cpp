#include "receiver/main/usage_text.h"

#include <ostrel_build_settings.h>

namespace ostrel::receiver {

std::string receiverUsageText() {
  // Synopsis lines align the program names (seven blanks); continuation
  // lines of a long synopsis are indented by fourteen.
  std::string text;
  text += "Usage: ostrelctl <inspect|status|identity>\n";
  text += "       ostrelctl identity --private-log <new-file>\n";
  text += "       ostrelctl link-check --private-log <new-file>\n";
  text += "       ostrelctl link-repair --sensor <serial> --dock-usb <serial> --sensor-usb <serial>\n";
  text += "              --dock-address <hex> --sensor-address <hex> --private-log <new-file>\n";
  text += "       ostrelctl link-initialize --sensor <serial> --dock-usb <serial> --sensor-usb <serial>\n";
  text += "              --dock-address <hex> --sensor-address <hex> --dock-registry <id>\n";
  text += "              --sensor-registry <id> --private-log <new-file>\n";
  text += "       ostrelctl capture <new-directory> --identity-log <file> --seconds <1-600> [--progress-json]\n";
  text += "       ostrelctl capture <new-directory> --identity-log <file> --wait [--progress-json]\n";
  text += "       ostrelctl capture <new-directory> --identity-log <file> --wait --progress-json --continuous\n";
  text += "              [--approved-tail-completion-trial]\n";
  text += "       ostrelctl download-last <new-directory> --identity-log <file> --progress-json\n";
  text += "       ostrelctl download-last-docked <new-absolute-directory> --identity-log <file> --progress-json\n";
  text += "       ostrelctl decode <image-payload> <new-export-directory>\n";
  text += "       ostrelctl verify-stream <endpoint-82-stream> [expected-payload]\n";
  text += "\n";
  text += "inspect performs USB-standard descriptor reads only. It never sends an Quenth vendor request.\n";
  text += "status sends only the trace-verified empty dock-address getter 0x48 and validates its reply.\n";
  text += "identity sends only the trace-verified empty sensor device-info getter 0x49.\n";
  text += "Its normal output is redacted; --private-log writes exact identity with mode 0600.\n";
  text += "link-check reads self/peer addresses from one seated pair; it never pairs, scans, or establishes Ready.\n";
  text += "Its report needs an absolute, non-symlink path in an existing owner-only (0700) directory.\n";
  text += "link-repair is a separately approved, identity-pinned pairing-setting operation.\n";
  text += "It is never invoked by automatic capture, never establishes Ready, and never retries ambiguous writes.\n";
  text += "link-initialize is the separately approved, docked startup setup for one pinned sensor/dock pair.\n";
  text += "It requires the caller's current USB device registry identities, never establishes Ready, and never "
          "retries.\n";
  text += "capture receives automatic wireless image traffic; it can start Bluetooth scanning\n";
  text += "and never invokes exposure-trigger, firmware-update, reset, pairing, or erase routines.\n";
  text += "Normal capture forbids OUT after exposure. The explicit --approved-tail-completion-trial\n";
  text += "option permits one separately authorized 0x06 final-tail request for ";
  text += build::kApprovedTrialSensorSerial;
  text += ", then stops\n";
  text += "after one capture. Its firmware-side semantics are not fully documented. Never enable by default.\n";
  text += "--wait has no host idle deadline; active reception fails after 30 seconds without new image bytes.\n";
  text += "--continuous accepts NEXT\\n on a controller pipe, preserves up to 1024 separate images,\n";
  text += "and never sends another OUT command after the first observed exposure.\n";
  text += "download-last requires a docked identity start, then pickup and fresh wireless ImageInXRam Ready.\n";
  text += "It requests one stored frame, never an exposure; no docked download, retry, 0x06, or next cycle.\n";
  text += "download-last-docked requires the same seated F006 sensor throughout: one status getter and\n";
  text += "one USB memory-download request, then IN-only reception; no firmware/reset/erase/0x06/retry.\n";
  text += "verify-stream is device-free and validates/reassembles the framed image stream.\n";
  text += "decode is device-free: native raw decode, lossless TIFF, preview PNG, and hashes.\n";
  return text;
}

}  // namespace ostrel::receiver
