#!/usr/bin/env bash
# The build settings of the approved dock and sensor pair: the defaults have
# the pair's form, and a configuration with a setting of another form stops
# with a message that names the setting. Runs the settings file itself in
# CMake's script mode against a scratch build folder.
# Usage: build_settings_test.sh <cmake executable> <source folder>
set -euo pipefail

cmake=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

cat >"$work/settings.cmake" <<PROBE
set(CMAKE_SOURCE_DIR "$source")
set(CMAKE_BINARY_DIR "$work/build")
include("$source/cmake/OstrelBuildSettings.cmake")
foreach(_name SENSOR_SERIAL DOCK_USB_SERIAL SENSOR_USB_SERIAL)
  message(STATUS "\${_name}=\${OSTREL_APPROVED_\${_name}}")
endforeach()
PROBE

# configure <definitions...>: runs the settings; status in $status, output in $work/out.
configure() {
  status=0
  (cd "$work" && "$cmake" "$@" -P settings.cmake) >"$work/out" 2>&1 || status=$?
}

fail() {
  echo "FAIL: $1" >&2
  sed 's/^/    /' "$work/out" >&2
  failures=$((failures + 1))
}

# The defaults configure, and each has the form the studio checks.
configure
if [[ $status -ne 0 ]]; then
  fail "the defaults do not configure"
else
  value() { sed -n "s/^-- $1=//p" "$work/out"; }
  [[ $(value SENSOR_SERIAL) =~ ^S[0-9]{7}$ ]] || fail "default sensor serial $(value SENSOR_SERIAL)"
  for name in DOCK_USB_SERIAL SENSOR_USB_SERIAL; do
    [[ $(value $name | tr -d '\n' | wc -c) -eq 12 ]] || fail "default $name $(value $name)"
  done
fi

# Settings of another form: each stops the configuration and is named.
while IFS='|' read -r setting value; do
  configure "-D$setting=$value"
  if [[ $status -eq 0 ]] || ! grep -qF "$setting" "$work/out"; then
    fail "$setting=\"$value\" was not refused by name"
  fi
done <<'CASES'
OSTREL_APPROVED_SENSOR_SERIAL|S000001
OSTREL_APPROVED_SENSOR_SERIAL|S00000012
OSTREL_APPROVED_SENSOR_SERIAL|X0000001
OSTREL_APPROVED_SENSOR_SERIAL|s0000001
OSTREL_APPROVED_SENSOR_SERIAL|SENSOR01
OSTREL_APPROVED_DOCK_USB_SERIAL|OSTDOCK0001
OSTREL_APPROVED_DOCK_USB_SERIAL|OSTDOCK000001
OSTREL_APPROVED_DOCK_USB_SERIAL|
OSTREL_APPROVED_DOCK_USB_SERIAL|OSTDOCK"0001
OSTREL_APPROVED_SENSOR_USB_SERIAL|OSTSENSOR0001
OSTREL_APPROVED_SENSOR_USB_SERIAL|OSTSENSOR 01
OSTREL_APPROVED_DOCK_ADDRESS_HEX|0A0AF0050001
OSTREL_APPROVED_SENSOR_FIRMWARE|FW 1.0
CASES

# A setting of the right form that is not the default is accepted.
configure -DOSTREL_APPROVED_SENSOR_SERIAL=S1234567 -DOSTREL_APPROVED_DOCK_USB_SERIAL=DOCK-2026.A1 \
  -DOSTREL_APPROVED_SENSOR_USB_SERIAL=SNS_0000_001
[[ $status -eq 0 ]] || fail "settings of the right form were refused"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "build settings: all cases passed"
