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
