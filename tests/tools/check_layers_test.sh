#!/usr/bin/env bash
# The layering check against a tiny tree: it passes on allowed includes and
# fails, naming file, line and areas, on each kind of forbidden one.
# Usage: check_layers_test.sh <path of scripts/check-layers>
set -euo pipefail

checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# write <file> <lines...>: a source file of the tree under test.
write() {
  local file=$work/tree/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

# A tree whose includes all keep to the rules, including an include relative
# to its own folder and libusb inside platform/usb/io.
make_tree() {
  rm -rf "$work/tree"
  write common/error.h '#pragma once'
  write imaging/payload/decoder.h '#pragma once' '#include "common/error.h"'
  write imaging/payload/decoder.cpp '#include "imaging/payload/decoder.h"' '' '#include "decoder_tables.h"'
  write imaging/payload/decoder_tables.h '#pragma once'
  write platform/usb/usb_host.h '#pragma once' '#include "common/error.h"'
  write platform/usb/io/linux_usb_host.cpp '#include <libusb.h>' '#include "platform/usb/usb_host.h"'
  write receiver/records/progress.cpp '#include "imaging/payload/decoder.h"' '#include "platform/usb/usb_host.h"'
  write tests/support/capture/capture_scenario.h '#pragma once' '#include "receiver/records/progress.h"'
  write tests/crash/crash_run.h '#pragma once'
  write bench/capture_benchmark.cpp '#include "tests/support/capture/capture_scenario.h"'
}

# expect <case> <status> <text on standard error, or "">: runs the check on the tree.
expect() {
  local name=$1 status=$2 text=$3 actual=0
  bash "$checker" --root "$work/tree" >"$work/out" 2>"$work/err" || actual=$?
  if [[ "$actual" != "$status" ]] || { [[ -n "$text" ]] && ! grep -qF -- "$text" "$work/err"; }; then
    echo "FAIL: $name: status $actual (expected $status), standard error:" >&2
    sed 's/^/  /' "$work/err" >&2
    [[ -n "$text" ]] && echo "  expected to contain: $text" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

make_tree
expect "allowed includes pass" 0 ""

make_tree
write imaging/payload/decoder.cpp '#include "imaging/payload/decoder.h"' '#include "receiver/records/progress.h"'
expect "a lower layer including a higher one fails" 1 \
  "imaging/payload/decoder.cpp:2: imaging/payload may not include receiver/records (receiver/records/progress.h)"

make_tree
write platform/usb/usb_host.cpp '#include "platform/usb/io/linux_usb_host.h"'
expect "the registry including the USB I/O part fails" 1 \
  "platform/usb/usb_host.cpp:1: platform/usb may not include platform/usb/io (platform/usb/io/linux_usb_host.h)"

make_tree
write platform/usb/usb_host.cpp '#include "common/error.h"' '#include <libusb.h>'
expect "libusb outside platform/usb/io fails" 1 \
  "platform/usb/usb_host.cpp:2: only platform/usb/io may include libusb (<libusb.h>)"

make_tree
write studio/controller/controller.h '#pragma once' '#include "common/error.h"'
write studio/app/window.cpp '#include <QMainWindow>' '#include "studio/controller/controller.h"'
expect "Qt in the studio's program passes" 0 ""

make_tree
write studio/controller/controller.cpp '#include "common/error.h"' '#include <QObject>'
expect "Qt in the studio's plain C++ core fails" 1 \
  "studio/controller/controller.cpp:2: only studio/views studio/app tests/studio/app bench/studio/app may include Qt (<QObject>)"

make_tree
write bench/crash_benchmark.cpp '#include "tests/crash/crash_run.h"'
expect "a benchmark including test code other than the capture support fails" 1 \
  "bench/crash_benchmark.cpp:1: bench may not include tests (tests/crash/crash_run.h)"

make_tree
write imaging/payload/decoder.cpp '#include "receiver/records/progress.h"' '#include "platform/usb/usb_host.h"'
expect "every crossing of a file is named, not only the first" 1 \
  "imaging/payload/decoder.cpp:2: imaging/payload may not include platform/usb (platform/usb/usb_host.h)"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
