# System libraries bound on first use instead of when a program is loaded.
#
# Windows resolves a program's load-time imports before any of its code runs,
# and looks for a library that is not one of its known DLLs in the program's
# own folder first. The setup runs from a downloads folder, where anything can
# stand beside it, so every such library is imported through a delay-import
# library: it is loaded when first called, after the setup's entry has limited
# the library search to System32. The GNU linker cannot set the image's
# dependent-load flags, so this is the one way for load-time imports.
#
# veltrane_delay_import(<name> <dll>) makes the target veltrane_delayed_<name>
# from mingw-w64's import library lib<name>.a: every function that library
# names, bound through the runtime's delay-load helper.

function(veltrane_delay_import name dll)
  find_library(import_library_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(import_library ${import_library_${name}})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_library})
  execute_process(COMMAND ${CMAKE_NM} --defined-only ${import_library}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot list ${import_library}: ${error}")
  endif()
  # Every import the library defines ("__imp_<function>"): the library's functions.
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^ I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  if(NOT imports)
    message(FATAL_ERROR "${import_library} names no functions")
  endif()
  list(JOIN imports "\n" exports)

  set(folder ${CMAKE_BINARY_DIR}/delay-import)
  set(definition ${folder}/${name}.def)
  set(library ${folder}/lib${name}-delayed.a)
  file(CONFIGURE OUTPUT ${definition} CONTENT "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  if(NOT EXISTS ${library} OR ${definition} IS_NEWER_THAN ${library})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${definition} --dllname ${dll} --output-delaylib ${library}
      RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      file(REMOVE ${library})
      message(FATAL_ERROR "Cannot make the delay-import library of ${dll}: ${error}")
    endif()
  endif()

  add_library(veltrane_delayed_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(veltrane_delayed_${name} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()

# The system libraries the programs use that are not among Windows' known DLLs.
veltrane_delay_import(bcrypt bcrypt.dll)
veltrane_delay_import(crypt32 CRYPT32.dll)
veltrane_delay_import(ncrypt ncrypt.dll)
veltrane_delay_import(winhttp WINHTTP.dll)
veltrane_delay_import(wintrust WINTRUST.dll)

# The image entry of a setup program (ImageEntry.cpp), which limits the
# library search to System32 before the runtime starts and anything is loaded.
function(veltrane_setup_image_entry target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/Veltrane.Setup/ImageEntry.cpp)
  target_link_options(${target} PRIVATE -Wl,-e,KestrinSetupImageEntry)
endfunction()
