# The string tables (tables/strings.<language>[.<area>].tsv) as data
# resources named "Veltrane.Core.Text.<file name>". The resource script is
# generated from the files found, so a new table needs no edit here.
#
# veltrane_string_tables is an object library: link it directly to each
# executable that looks texts up (the setup, test programs); objects of an
# object library do not pass through a static library.
file(GLOB VELTRANE_STRING_TABLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tables/*.tsv)
list(SORT VELTRANE_STRING_TABLES)
set(rc_text "// Generated from src/core/Text/tables; do not edit.\n")
foreach(table ${VELTRANE_STRING_TABLES})
  get_filename_component(name ${table} NAME)
  # An unquoted name: the resource compiler joins a quoted name with a
  # quoted path on the line before.
  string(APPEND rc_text "Veltrane.Core.Text.${name} RCDATA \"${table}\"\n")
endforeach()
set(VELTRANE_STRING_TABLES_RC ${CMAKE_BINARY_DIR}/generated/StringTables.rc)
file(CONFIGURE OUTPUT ${VELTRANE_STRING_TABLES_RC} CONTENT "${rc_text}")
add_library(veltrane_string_tables OBJECT ${VELTRANE_STRING_TABLES_RC})
set_source_files_properties(${VELTRANE_STRING_TABLES_RC} PROPERTIES OBJECT_DEPENDS "${VELTRANE_STRING_TABLES}")
