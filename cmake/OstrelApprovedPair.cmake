# The approved dock and sensor pair of the link tools: its forms, checked when
# the build is configured. The studio compares the two USB serials exactly
# with what the dock reports and can only ever verify a sensor serial of the
# receiver's form, so a setting of another form would make a build that never
# initialises its own pair.
#
# Also usable on its own: cmake -DOSTREL_APPROVED_...=... -P OstrelApprovedPair.cmake

set(OSTREL_APPROVED_USB_SERIAL_LENGTH 12)

# Fails the configuration with a message naming the setting, its value and
# the form it breaks.
function(ostrel_check_approved_pair)
  if(NOT OSTREL_APPROVED_SENSOR_SERIAL MATCHES "^S[0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR
      "OSTREL_APPROVED_SENSOR_SERIAL is \"${OSTREL_APPROVED_SENSOR_SERIAL}\": it must be \"S\" and seven digits")
  endif()
  # Letters, digits, '-', '.' and '_' only: the values become string literals
  # of a generated header.
  foreach(_serial OSTREL_APPROVED_DOCK_USB_SERIAL OSTREL_APPROVED_SENSOR_USB_SERIAL)
    string(LENGTH "${${_serial}}" _length)
    if(NOT _length EQUAL OSTREL_APPROVED_USB_SERIAL_LENGTH OR NOT "${${_serial}}" MATCHES "^[A-Za-z0-9._-]+$")
      message(FATAL_ERROR "${_serial} is \"${${_serial}}\": it must be ${OSTREL_APPROVED_USB_SERIAL_LENGTH} "
        "letters, digits, '-', '.' or '_'")
    endif()
  endforeach()
  foreach(_address OSTREL_APPROVED_DOCK_ADDRESS_HEX OSTREL_APPROVED_SENSOR_ADDRESS_HEX)
    if(NOT "${${_address}}" MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
      message(FATAL_ERROR "${_address} is \"${${_address}}\": it must be 12 lower-case hexadecimal digits")
    endif()
  endforeach()
  string(LENGTH "${OSTREL_APPROVED_SENSOR_FIRMWARE}" _firmware_length)
  if(NOT _firmware_length EQUAL 8)
    message(FATAL_ERROR
      "OSTREL_APPROVED_SENSOR_FIRMWARE is \"${OSTREL_APPROVED_SENSOR_FIRMWARE}\": it must have 8 characters")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ostrel_check_approved_pair()
endif()
