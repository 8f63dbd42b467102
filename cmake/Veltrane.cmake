# Shared build rules of the project's own targets.

# Every source file below DIR (recursively), so that a new file in an area
# folder needs no edit of a list kept elsewhere.
function(veltrane_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(veltrane_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELTRANE_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# A program that ships carries no debug sections (Wine maps a whole image,
# and a user downloads every byte): after linking, its debug information and
# symbols move into "<program>.debug" beside it, which the program names in
# a debug link, so a debugger still finds them.
function(veltrane_ship_without_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
