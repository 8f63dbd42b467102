# Texts in the test programs: the string tables linked into the programs and
# helpers that look texts up, the broken tables of BrokenTables.exe, and runs
# of TextsProbe.exe under Turkish, German and English locales. Wine takes a
# process's locale from LC_ALL on the wine command (a child started from
# inside Wine keeps its parent's), so these runs are CTest tests of their own.
# They run alone: every Wine process start rewrites the user's regional
# values in the prefix's registry for its own locale, so a process started
# meanwhile with another locale would change the formats a run reads.
foreach(target VeltraneCoreTests VeltraneNativeTests VeltraneSetupTests TextsProbe StalledShellLink PayloadLayCrash
               PayloadLayBenchmark)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE veltrane_string_tables)
  endif()
endforeach()
# For the check that every key named in the sources is in the tables.
target_compile_definitions(VeltraneCoreTests PRIVATE VELTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

set(broken ${CMAKE_CURRENT_SOURCE_DIR}/helpers/BrokenTables)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/BrokenTables.rc CONTENT
  "Veltrane.Core.Text.strings.tr.a.tsv RCDATA \"${broken}/strings.tr.a.tsv\"
Veltrane.Core.Text.strings.tr.b.tsv RCDATA \"${broken}/strings.tr.b.tsv\"
")
target_sources(BrokenTables PRIVATE ${CMAKE_BINARY_DIR}/generated/BrokenTables.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/BrokenTables.rc PROPERTIES
  OBJECT_DEPENDS "${broken}/strings.tr.a.tsv;${broken}/strings.tr.b.tsv")

function(texts_locale_run name locale)
  add_test(NAME TextsLocale.${name} COMMAND TextsProbe ${ARGN})
  set_tests_properties(TextsLocale.${name} PROPERTIES ENVIRONMENT "LC_ALL=${locale}" RUN_SERIAL TRUE TIMEOUT 120)
endfunction()

set(tr tr_TR.UTF-8)
set(de de_DE.UTF-8)
set(en en_US.UTF-8)
texts_locale_run(TurkishWindows ${tr} --langs-unset
  language=tr culture=tr-TR decimal=, n0=1.234.567 "size1536=1,5 KB" "size1023=1023 bayt" auto=Otomatik)
texts_locale_run(GermanWindows ${de} --langs-unset
  language=en culture=en-US n0=1.234.567 "size1536=1,5 KB" "size1023=1023 bytes" auto=Automatic)
texts_locale_run(EnglishWindows ${en} --langs-unset
  language=en culture=en-US n0=1,234,567 "size1536=1.5 KB" "size1023=1023 bytes")
texts_locale_run(TurkishVariableOnEnglishWindows ${en} --langs tr
  language=tr culture=tr-TR n0=1,234,567 "size1536=1.5 KB" "size1023=1023 bayt" auto=Otomatik)
texts_locale_run(GermanThenTurkishVariable ${de} --langs de,tr
  language=tr culture=tr-TR n0=1.234.567 "size1536=1,5 KB" "size1023=1023 bayt")
texts_locale_run(SemicolonOnlyVariable ${tr} --langs ,
  language=en culture=en-US decimal=, "size1536=1,5 KB" "size1023=1023 bytes")
texts_locale_run(BlankVariable ${tr} --langs " "
  language=en culture=en-US "size1536=1,5 KB")
texts_locale_run(EmptyVariableCountsAsUnset ${tr} --langs-empty
  language=tr culture=tr-TR "size1536=1,5 KB")
texts_locale_run(EnglishButtonOnTurkishWindows ${tr} --langs-unset --english-button
  language=en culture=en-US decimal=. n0=1,234,567 "size1536=1.5 KB" "size1023=1023 bytes")
texts_locale_run(SavedEnglishOnTurkishWindows ${tr} --langs-unset --saved "EN "
  language=en culture=en-US decimal=, "size1536=1,5 KB" "size1023=1023 bytes")
texts_locale_run(SavedTurkishOnGermanWindows ${de} --langs-unset --saved tr
  language=tr culture=tr-TR n0=1.234.567 "size1536=1,5 KB" auto=Otomatik)
texts_locale_run(SavedUnknownChoiceOnGermanWindows ${de} --langs-unset --saved de
  language=en culture=en-US "size1536=1,5 KB")
