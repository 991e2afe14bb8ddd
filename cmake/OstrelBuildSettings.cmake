# Build settings: cache variables turned into one generated header,
# <ostrel_build_settings.h>. The defaults are the development values.

set(OSTREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

set(OSTREL_EDITION_IDENTIFIER "org.ostrel.studio.development" CACHE STRING
  "Bundle identifier of the experimental edition")
# The studio's own identifier; the studio is the experimental edition (other
# badges and wording) exactly when it equals the edition identifier above.
set(OSTREL_APPLICATION_IDENTIFIER "org.ostrel.studio" CACHE STRING "Bundle identifier of this build of the studio")
set(OSTREL_PARENT_REQUIREMENT "owner-root-or-user;no-group-other-write;no-symlink" CACHE STRING
  "Requirement the receiver's parent executable must satisfy")
# Empty: no build sends the final-tail completion request unless a sensor is
# approved on purpose (a test configuration approves the simulator's sensor).
set(OSTREL_APPROVED_TRIAL_SENSOR_SERIAL "" CACHE STRING
  "Serial of the one sensor for which the final-tail completion trial may run")
# The approved dock and sensor pair of the link tools, and the firmware text
# the approved sensor's device information must carry. The development values
# are those of the simulator's default dock and sensor; the forms are checked
# below (cmake/OstrelApprovedPair.cmake).
set(OSTREL_APPROVED_SENSOR_SERIAL "S0000001" CACHE STRING "Serial of the approved sensor, \"S\" and seven digits")
set(OSTREL_APPROVED_DOCK_USB_SERIAL "OSTDOCK00001" CACHE STRING "USB serial string of the approved dock, 12 characters")
set(OSTREL_APPROVED_SENSOR_USB_SERIAL "OSTSENSOR001" CACHE STRING
  "USB serial string of the approved sensor, 12 characters")
set(OSTREL_APPROVED_DOCK_ADDRESS_HEX "0a0af0050001" CACHE STRING
  "Radio address of the approved dock, 12 lower-case hexadecimal digits")
set(OSTREL_APPROVED_SENSOR_ADDRESS_HEX "0a0af0060001" CACHE STRING
  "Radio address of the approved sensor, 12 lower-case hexadecimal digits")
set(OSTREL_APPROVED_SENSOR_FIRMWARE "FW 1.0.0" CACHE STRING
  "Firmware version text (8 characters) of the approved sensor's device information")

# --- Calibration ------------------------------------------------------------
# Seed of the calibration-record descrambler: four 32-bit words. Changing it
# changes every calibration file's digest (and so the table below).
set(OSTREL_QCF_DESCRAMBLER_SEED "0x2545F491,0x9E3779B9,0x7F4A7C15,0x6A09E667" CACHE STRING
  "Four 32-bit seed words of the calibration-record descrambler")
# Pinned correction-column list shared by every known-profile row whose flag is 1.
set(OSTREL_CALIBRATION_PINNED_COLUMNS "211,212,517,803" CACHE STRING
  "Four ascending correction columns (2..947) of the known calibration profiles")
# Known-profile table: rows separated by "|", 13 comma-separated fields each:
# serial, file SHA-256, SHA-256 of decoded WMETA0, WMASK0, WDARKP3, WGAINP3,
# pixel counts of classes 0..4, pinned-columns flag (1 or 0), repair-target
# count. The development rows describe the files this build generates
# (synthetic/calibration); the build refuses to finish if they differ.
set(OSTREL_DEVELOPMENT_CALIBRATION_PROFILES
  "S0000001,18fe009ad26dbae4a82a1de4c993f78f9da06fba3ea66a32c4b58fed8fbd3a02,2d4d14f004d997c2e81737736695a22ab2f8e50bd5d3088e1f1201db3979ffe6,301c1da2f73e5fe7cec9bba9ac2a2466f0dfd850fcbfa7d07359ba4a4adc3344,9ae4c55a2abce34855cecd5cbb514bedca58ad424e2cabb009eb3d9cd832a256,39a0180f31d06f9c88b1b045a137c5634d1fc647f1f8a71807e4cfba5e32144c,1244171,22,5364,1,32942,1,38511|S0000002,139646152ff9d0c85c6162e6692ab1da233fc6e6d641407b67aa586025eb53bf,32cb37b0f7688dfa426f368d44287a452bf9b42a970f2710d27ea36e70a3957e,3301a8c42839119db0511ac7726ce4432bff9b89107ce738ebad76074382d410,9ae4c55a2abce34855cecd5cbb514bedca58ad424e2cabb009eb3d9cd832a256,39a0180f31d06f9c88b1b045a137c5634d1fc647f1f8a71807e4cfba5e32144c,1249535,23,0,0,32942,0,33147")
set(OSTREL_CALIBRATION_PROFILE_TABLE "development" CACHE STRING
  "Known calibration profiles (format above), or \"development\" for the files this build generates")
if(OSTREL_CALIBRATION_PROFILE_TABLE STREQUAL "development")
  set(OSTREL_KNOWN_CALIBRATION_PROFILES "${OSTREL_DEVELOPMENT_CALIBRATION_PROFILES}")
else()
  set(OSTREL_KNOWN_CALIBRATION_PROFILES "${OSTREL_CALIBRATION_PROFILE_TABLE}")
endif()
# Same-frame references: entries separated by "|", 4 comma-separated fields:
# calibrated SHA-256, serial, reference file SHA-256, payload SHA-256.
set(OSTREL_SAME_FRAME_REFERENCES "" CACHE STRING
  "Same-frame calibrated references (see cmake/OstrelBuildSettings.cmake for the format)")
set(OSTREL_CALIBRATION_SYSTEM_DIR "${CMAKE_INSTALL_PREFIX}/share/ostrel-studio/calibration" CACHE PATH
  "System folder of per-sensor calibration files")
set(OSTREL_DEVELOPMENT_CALIBRATION_DIR "${CMAKE_BINARY_DIR}/calibration" CACHE PATH
  "Folder the build writes its development calibration files to (empty: none)")

set(_sha "^[0-9a-f]+$")
string(REPLACE "," ";" _seed "${OSTREL_QCF_DESCRAMBLER_SEED}")
list(LENGTH _seed _count)
if(NOT _count EQUAL 4 OR NOT OSTREL_QCF_DESCRAMBLER_SEED MATCHES "^0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+$")
  message(FATAL_ERROR "OSTREL_QCF_DESCRAMBLER_SEED must be four hexadecimal 32-bit words")
endif()
string(REPLACE ";" "u, " OSTREL_QCF_DESCRAMBLER_SEED_INIT "${_seed}")
if(NOT OSTREL_CALIBRATION_PINNED_COLUMNS MATCHES "^[0-9]+,[0-9]+,[0-9]+,[0-9]+$")
  message(FATAL_ERROR "OSTREL_CALIBRATION_PINNED_COLUMNS must be four column numbers")
endif()
set(OSTREL_CALIBRATION_PINNED_COLUMNS_INIT "${OSTREL_CALIBRATION_PINNED_COLUMNS}")
set(OSTREL_KNOWN_CALIBRATION_PROFILE_ROWS "")
set(OSTREL_KNOWN_CALIBRATION_PROFILE_COUNT 0)
string(REPLACE "|" ";" _rows "${OSTREL_KNOWN_CALIBRATION_PROFILES}")
foreach(_row IN LISTS _rows)
  if(NOT _row MATCHES "^S[0-9][0-9][0-9][0-9][0-9][0-9][0-9],[0-9a-f]+,[0-9a-f]+,[0-9a-f]+,[0-9a-f]+,[0-9a-f]+,[0-9]+,[0-9]+,[0-9]+,[0-9]+,[0-9]+,[01],[0-9]+$")
    message(FATAL_ERROR "Malformed OSTREL_KNOWN_CALIBRATION_PROFILES row: ${_row}")
  endif()
  string(REPLACE "," ";" _f "${_row}")
  foreach(_i 1 2 3 4 5)
    list(GET _f ${_i} _digest)
    string(LENGTH "${_digest}" _len)
    if(NOT _len EQUAL 64)
      message(FATAL_ERROR "OSTREL_KNOWN_CALIBRATION_PROFILES: digest ${_digest} is not 64 hexadecimal digits")
    endif()
  endforeach()
  list(GET _f 0 _s)
  list(GET _f 1 _d0)
  list(GET _f 2 _d1)
  list(GET _f 3 _d2)
  list(GET _f 4 _d3)
  list(GET _f 5 _d4)
  list(GET _f 6 _k0)
  list(GET _f 7 _k1)
  list(GET _f 8 _k2)
  list(GET _f 9 _k3)
  list(GET _f 10 _k4)
  list(GET _f 11 _flag)
  list(GET _f 12 _repair)
  string(APPEND OSTREL_KNOWN_CALIBRATION_PROFILE_ROWS
    "    KnownCalibrationProfile{\"${_s}\", \"${_d0}\", {\"${_d1}\", \"${_d2}\", \"${_d3}\", \"${_d4}\"},\n"
    "                            {${_k0}u, ${_k1}u, ${_k2}u, ${_k3}u, ${_k4}u}, ${_flag}, ${_repair}u},\n")
  math(EXPR OSTREL_KNOWN_CALIBRATION_PROFILE_COUNT "${OSTREL_KNOWN_CALIBRATION_PROFILE_COUNT} + 1")
endforeach()
set(OSTREL_SAME_FRAME_REFERENCE_ROWS "")
set(OSTREL_SAME_FRAME_REFERENCE_COUNT 0)
string(REPLACE "|" ";" _rows "${OSTREL_SAME_FRAME_REFERENCES}")
foreach(_row IN LISTS _rows)
  if(NOT _row MATCHES "^[0-9a-f]+,S[0-9][0-9][0-9][0-9][0-9][0-9][0-9],[0-9a-f]+,[0-9a-f]+$")
    message(FATAL_ERROR "Malformed OSTREL_SAME_FRAME_REFERENCES entry: ${_row}")
  endif()
  string(REPLACE "," ";" _f "${_row}")
  list(GET _f 0 _c)
  list(GET _f 1 _s)
  list(GET _f 2 _r)
  list(GET _f 3 _p)
  string(APPEND OSTREL_SAME_FRAME_REFERENCE_ROWS
    "    SameFrameReference{\"${_c}\", \"${_s}\", \"${_r}\", \"${_p}\"},\n")
  math(EXPR OSTREL_SAME_FRAME_REFERENCE_COUNT "${OSTREL_SAME_FRAME_REFERENCE_COUNT} + 1")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/OstrelApprovedPair.cmake)
ostrel_check_approved_pair()
configure_file(${CMAKE_SOURCE_DIR}/cmake/ostrel_build_settings.h.in
  ${OSTREL_GENERATED_DIR}/ostrel_build_settings.h @ONLY)

# --- Sensor model -----------------------------------------------------------
# The studio accepts its 3D sensor model only when the file's SHA-256 is this
# digest. The default is the digest of the committed resources/OstrelSensor.glb
# (written by tools/sensor_model); configuring fails when the two differ, so a
# changed model cannot ship with a stale digest.
get_filename_component(OSTREL_SENSOR_MODEL_FILE ${CMAKE_CURRENT_LIST_DIR}/../resources/OstrelSensor.glb ABSOLUTE)
set(OSTREL_SENSOR_MODEL_SHA256 "ec90e6a304afb76a4f66945ac547768f84d5bcbe06ba1f9ad34fbfd9b22f73c7" CACHE STRING
  "SHA-256 (64 lower-case hexadecimal digits) of the sensor model file the studio accepts")
if(NOT OSTREL_SENSOR_MODEL_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "OSTREL_SENSOR_MODEL_SHA256 must be lower-case hexadecimal")
endif()
string(LENGTH "${OSTREL_SENSOR_MODEL_SHA256}" _len)
if(NOT _len EQUAL 64)
  message(FATAL_ERROR "OSTREL_SENSOR_MODEL_SHA256 must be 64 hexadecimal digits")
endif()
if(NOT EXISTS ${OSTREL_SENSOR_MODEL_FILE})
  message(FATAL_ERROR "The sensor model ${OSTREL_SENSOR_MODEL_FILE} is missing")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OSTREL_SENSOR_MODEL_FILE})
file(SHA256 ${OSTREL_SENSOR_MODEL_FILE} _model_digest)
if(NOT _model_digest STREQUAL OSTREL_SENSOR_MODEL_SHA256)
  message(FATAL_ERROR "The sensor model ${OSTREL_SENSOR_MODEL_FILE} has SHA-256 ${_model_digest}, "
    "but OSTREL_SENSOR_MODEL_SHA256 is ${OSTREL_SENSOR_MODEL_SHA256}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel_sensor_model_settings.h.in
  ${OSTREL_GENERATED_DIR}/ostrel_sensor_model_settings.h @ONLY)
