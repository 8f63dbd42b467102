# The configure's check of the voice rooms pins, run as the configure runs it,
# over one case of pins-cases.json written to a file.
# Usage: cmake -DPython3_EXECUTABLE=<python> -DCASES=<pins-cases.json> -DCASE=<name> -DWORK=<folder>
#              -P ConfigureWithPins.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/RoomsPins.cmake)

file(READ ${CASES} json)
string(JSON count LENGTH "${json}" cases)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" cases ${i} name)
  if(name STREQUAL CASE)
    string(JSON text GET "${json}" cases ${i} text)
  endif()
endforeach()
if(NOT DEFINED text)
  message(FATAL_ERROR "no case named ${CASE}")
endif()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/rooms-pack.pins "${text}")
veltrane_check_rooms_pins(${WORK}/rooms-pack.pins)
message(STATUS "Voice rooms pins: ${WORK}/rooms-pack.pins")
