#!/usr/bin/env bash
# The layering check against a tiny tree: it passes on allowed includes and
# fails, naming file, line and areas, on each kind of forbidden one, however
# the include is spelled, whatever the file's extension and however many
# headers stand between the file and what it may not use.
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
# to its own folder, one climbing with "..", a project header named in angle
# brackets, an inline part in its own file, system headers, and libusb inside
# platform/usb/io.
make_tree() {
  rm -rf "$work/tree"
  write common/error.h '#pragma once' '#include <vector>'
  write imaging/payload/decoder.h '#pragma once' '#include "common/error.h"' '#include "decoder.inl"'
  write imaging/payload/decoder.inl '#include <common/error.h>'
  write imaging/payload/decoder.cpp '#include "imaging/payload/decoder.h"' '' '#include "decoder_tables.h"' \
    '#include "../../common/error.h"' '#include <nlohmann/json.hpp>'
  write imaging/payload/decoder_tables.h '#pragma once'
  write platform/usb/usb_host.h '#pragma once' '#include "common/error.h"'
  write platform/usb/io/linux_usb_host.h '#pragma once' '#include "platform/usb/usb_host.h"'
  write platform/usb/io/linux_usb_host.cpp '#include <libusb.h>' '#include "platform/usb/usb_host.h"'
  write receiver/records/progress.h '#pragma once' '#include "imaging/payload/decoder.h"'
  write receiver/records/progress.cpp '#include "imaging/payload/decoder.h"' '#include "platform/usb/usb_host.h"'
  write tests/support/capture/capture_scenario.h '#pragma once' '#include "receiver/records/progress.h"'
  write tests/support/capture/scenario_parts.h '#pragma once'
  write tests/crash/crash_run.h '#pragma once'
  write bench/capture_benchmark.cpp '#include "tests/support/capture/capture_scenario.h"'
}

# expect <case> <status> <text on standard error, or ""> [options...]: runs the check on the tree.
expect() {
  local name=$1 status=$2 text=$3 actual=0
  shift 3
  bash "$checker" --root "$work/tree" "$@" >"$work/out" 2>"$work/err" || actual=$?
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
  "studio/controller/controller.cpp:2: only studio/views studio/app tests/studio/app tests/studio/views bench/studio/app may include Qt (<QObject>)"

make_tree
write bench/crash_benchmark.cpp '#include "tests/crash/crash_run.h"'
expect "a benchmark including test code other than the capture support fails" 1 \
  "bench/crash_benchmark.cpp:1: bench may not include tests (tests/crash/crash_run.h)"

make_tree
write imaging/payload/decoder.cpp '#include "receiver/records/progress.h"' '#include "platform/usb/usb_host.h"'
expect "every crossing of a file is named, not only the first" 1 \
  "imaging/payload/decoder.cpp:2: imaging/payload may not include platform/usb (platform/usb/usb_host.h)"

# Ways around the rules, each planted in the clean tree:
#   case | files planted (or replaced): <file>=<lines separated by ";">, joined by " + " | text expected on standard error
while IFS='|' read -r name plants text; do
  [[ -n "$name" ]] || continue
  make_tree
  while [[ -n "$plants" ]]; do
    plant=${plants%% + *}
    [[ "$plant" == "$plants" ]] && plants="" || plants=${plants#* + }
    IFS=';' read -r -a body <<<"${plant#*=}"
    write "${plant%%=*}" "${body[@]}"
  done
  expect "$name" 1 "$text"
done <<'CASES'
a path climbing with ".." to a higher layer|imaging/payload/decoder_helper.cpp=#include "../../receiver/records/progress.h"|imaging/payload/decoder_helper.cpp:1: imaging/payload may not include receiver/records (receiver/records/progress.h)
a path through "./" and ".." from a deeper folder of the same layer|imaging/payload/detail/unpack.cpp=#include "./.././../../receiver/records/progress.h"|imaging/payload/detail/unpack.cpp:1: imaging/payload may not include receiver/records (receiver/records/progress.h)
".." to a header that does not exist yet|imaging/payload/decoder_helper.cpp=#include "../../receiver/records/missing.h"|imaging/payload/decoder_helper.cpp:1: imaging/payload may not include receiver/records (receiver/records/missing.h)
a project header in angle brackets|platform/usb/usb_host.cpp=#include <platform/usb/io/linux_usb_host.h>|platform/usb/usb_host.cpp:1: platform/usb may not include platform/usb/io (platform/usb/io/linux_usb_host.h)
an angle include climbing with ".."|platform/usb/usb_host.cpp=#include <platform/usb/../usb/io/linux_usb_host.h>|platform/usb/usb_host.cpp:1: platform/usb may not include platform/usb/io (platform/usb/io/linux_usb_host.h)
an inline part (.inl)|imaging/payload/decoder.inl=#include "receiver/records/progress.h"|imaging/payload/decoder.inl:1: imaging/payload may not include receiver/records (receiver/records/progress.h)
an inline part (.ipp)|imaging/payload/decoder.ipp=#include "receiver/records/progress.h"|imaging/payload/decoder.ipp:1: imaging/payload may not include receiver/records
a template part (.tcc)|imaging/payload/decoder.tcc=#include "receiver/records/progress.h"|imaging/payload/decoder.tcc:1: imaging/payload may not include receiver/records
a header (.hh)|imaging/payload/decoder.hh=#include "receiver/records/progress.h"|imaging/payload/decoder.hh:1: imaging/payload may not include receiver/records
a header (.hxx)|imaging/payload/decoder.hxx=#include "receiver/records/progress.h"|imaging/payload/decoder.hxx:1: imaging/payload may not include receiver/records
a source (.cxx)|imaging/payload/decoder.cxx=#include "receiver/records/progress.h"|imaging/payload/decoder.cxx:1: imaging/payload may not include receiver/records
a C source (.c)|imaging/payload/decoder.c=#include "receiver/records/progress.h"|imaging/payload/decoder.c:1: imaging/payload may not include receiver/records
a file of another name that a header pulls in|imaging/payload/decoder.h=#pragma once;#include "decoder_table.def" + imaging/payload/decoder_table.def=#include "receiver/records/progress.h"|imaging/payload/decoder_table.def:1: imaging/payload may not include receiver/records
a file outside every area|scratch/probe.cpp=#include "common/error.h"|scratch/probe.cpp: outside every area
a source at the top of the tree|probe.cpp=#include "common/error.h"|probe.cpp: outside every area
a header re-exporting what the includer may not use|tests/support/capture/capture_scenario.h=#pragma once;#include "tests/crash/crash_run.h"|bench/capture_benchmark.cpp:1: bench may not include tests, reached through tests/support/capture/capture_scenario.h -> tests/crash/crash_run.h
a re-export two headers deep|tests/support/capture/capture_scenario.h=#pragma once;#include "scenario_parts.h" + tests/support/capture/scenario_parts.h=#pragma once;#include <tests/crash/crash_run.h>|bench/capture_benchmark.cpp:1: bench may not include tests, reached through tests/support/capture/capture_scenario.h -> tests/support/capture/scenario_parts.h -> tests/crash/crash_run.h
libusb reached through a header of the layer that may use it|platform/usb/io/linux_usb_host.h=#pragma once;#include <libusb.h> + platform/host/usb_host_factory.cpp=#include "platform/usb/io/linux_usb_host.h"|platform/host/usb_host_factory.cpp:1: only platform/usb/io may include libusb (<libusb.h>), reached through platform/usb/io/linux_usb_host.h
a path leaving the source tree|imaging/payload/decoder.cpp=#include "../../../outside/error.h"|imaging/payload/decoder.cpp:1: the include "../../../outside/error.h" leaves the source tree
an include through a macro|imaging/payload/decoder.cpp=#include DECODER_TABLES|imaging/payload/decoder.cpp:1: an include through a macro cannot be checked (DECODER_TABLES)
CASES

# A build that adds an include root inside the tree lets a header be named
# without its area's path; the check resolves through the build's roots.
make_tree
write imaging/payload/decoder_helper.cpp '#include <usb/io/linux_usb_host.h>'
mkdir -p "$work/build"
printf '[{"directory": "%s", "command": "/usr/bin/c++ -I%s -I%s -isystem /usr/include/x -o x.o -c %s", "file": "%s"}]\n' \
  "$work/build" "$work/tree" "$work/tree/platform" "$work/tree/imaging/payload/decoder_helper.cpp" \
  "$work/tree/imaging/payload/decoder_helper.cpp" >"$work/build/compile_commands.json"
expect "an include root of the build inside the tree" 1 \
  "imaging/payload/decoder_helper.cpp:1: imaging/payload may not include platform/usb/io (platform/usb/io/linux_usb_host.h)" \
  --build "$work/build"
make_tree
expect "a clean tree passes with the build's include roots" 0 "" --build "$work/build"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
