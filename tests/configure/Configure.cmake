# Checks the configure makes, run natively (no Wine): the voice rooms pins
# check against the cases the setup's own parser is tested with, and the
# configure's failure on a file that is no pins.
set(pins_cases ${PROJECT_SOURCE_DIR}/tests/core/Rooms/pins-cases.json)
add_test(NAME RoomsPinsCheck.TheSharedCases
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/RoomsPinsCases.py ${pins_cases})
foreach(case "the shipped form" "a key given twice" "an ftp address")
  string(MAKE_C_IDENTIFIER "${case}" id)
  add_test(NAME "RoomsPinsCheck.Configure.${id}"
    COMMAND ${CMAKE_COMMAND} -DPython3_EXECUTABLE=${Python3_EXECUTABLE} -DCASES=${pins_cases} "-DCASE=${case}"
            -DWORK=${CMAKE_BINARY_DIR}/pins-check/${id} -P ${CMAKE_CURRENT_LIST_DIR}/ConfigureWithPins.cmake)
endforeach()
set_tests_properties(RoomsPinsCheck.Configure.the_shipped_form PROPERTIES
  PASS_REGULAR_EXPRESSION "-- Voice rooms pins: " FAIL_REGULAR_EXPRESSION "does not read")
set_tests_properties(RoomsPinsCheck.Configure.a_key_given_twice PROPERTIES
  PASS_REGULAR_EXPRESSION "does not read as voice rooms pins:[^|]*\n    the key protocol is given twice")
set_tests_properties(RoomsPinsCheck.Configure.an_ftp_address PROPERTIES
  PASS_REGULAR_EXPRESSION "does not read as voice rooms pins:[^|]*\n    url is not an absolute http or https address")
