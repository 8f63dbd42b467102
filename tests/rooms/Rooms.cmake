# The windowed install with the test pins, in a throw-away Wine prefix of its
# own (a real, not a sandboxed, install: only such a run downloads the pack):
# the test program is the setup's library with the page driver, the payload
# and the test pins; it starts the pack server on the pins' two ports.
add_executable(VeltraneRoomsWindowedTests ${CMAKE_CURRENT_LIST_DIR}/RoomsWindowedInstallTests.cpp)
veltrane_target_defaults(VeltraneRoomsWindowedTests)
target_link_libraries(VeltraneRoomsWindowedTests PRIVATE veltrane_test_drivers GTest::gtest_main veltrane_setup
  veltrane_string_tables)
target_compile_definitions(VeltraneRoomsWindowedTests PRIVATE
  VELTRANE_TEST_ROOMS_PORT=${VELTRANE_TEST_ROOMS_PORT} VELTRANE_TEST_ROOMS_MIRROR_PORT=${VELTRANE_TEST_ROOMS_MIRROR_PORT})
veltrane_embed_payload(VeltraneRoomsWindowedTests)
veltrane_embed_rooms_pins(VeltraneRoomsWindowedTests ${VELTRANE_TEST_ROOMS_PINS})
add_dependencies(VeltraneRoomsWindowedTests veltrane_rooms_test_pack ${VELTRANE_TEST_HELPERS})

add_test(NAME RoomsPrefix.AWindowedInstallDownloadsThePackWithItsProgress
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/rooms-prefix.sh $<TARGET_FILE:VeltraneRoomsWindowedTests>
          ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR}/rooms-prefix)
# The pins' ports are this build's: one such run at a time.
set_tests_properties(RoomsPrefix.AWindowedInstallDownloadsThePackWithItsProgress PROPERTIES
  TIMEOUT 300 RESOURCE_LOCK "kestrin-real-install;kestrin-rooms-ports")
