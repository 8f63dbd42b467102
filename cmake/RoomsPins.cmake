# The voice rooms pins a build embeds must read as pins: a file the setup
# would take for no pins (and so build into a setup without voice rooms)
# fails the configure with the reason. CheckRoomsPins.py applies the setup's
# own rules to the file; it also runs in script mode (cmake -P), given
# Python3_EXECUTABLE.
function(veltrane_check_rooms_pins file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "VELTRANE_ROOMS_PINS names a file that does not exist: ${file}")
  endif()
  if(NOT Python3_EXECUTABLE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckRoomsPins.py" "${file}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE reason ERROR_VARIABLE reason
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT failed EQUAL 0)
    # Indented lines stand as they are, unwrapped.
    message(FATAL_ERROR "VELTRANE_ROOMS_PINS does not read as voice rooms pins:\n  ${file}\n  ${reason}")
  endif()
endfunction()
