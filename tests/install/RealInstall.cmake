# Real installs through KestrinSetup.exe in throw-away Wine prefixes of their
# own (scripts/wine-prefix.sh makes each, about 10 s), with the program copied
# out of the build tree so that its development-build guard lets a quiet real
# install run. Driven from the Linux side by a script.
function(real_install_test name mode)
  add_test(NAME RealInstall.${name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/real-install.sh ${mode} $<TARGET_FILE:KestrinSetup>
            $<TARGET_FILE:WindowHost> ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR}/real-install)
  # A prefix of its own has its own windows; the lock only keeps these runs,
  # which each start a whole Wine, from crowding the rest of the suite.
  set_tests_properties(RealInstall.${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK kestrin-real-install)
endfunction()

real_install_test(UpgradeClosesThePreviousShellMovesItsDataAndStartsTheNewOne upgrade)
real_install_test(RollbackBeforeThePointOfNoReturnPutsEverythingBack rollback)
real_install_test(ThePreviousGenerationsPiecesAreUndoneAndOtherEntriesStay pieces)
real_install_test(AnErrorNoStepExpectsStillMovesTheDataFolderBack escape)
real_install_test(APreviousJournalLargerThanAnyRealOneStopsTheInstallAndAHugeFileIsMovedWhole hugefiles)

# The fast file search step through a test build of the setup whose
# confirmation page answers as the script says and whose elevated launcher
# starts FakePowerShell.exe in place of Windows PowerShell.
add_test(NAME RealInstall.FastSearchJournalsFirstAsksOnceAndWordsTheOutcomeFromTheService
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/real-install.sh fastsearch $<TARGET_FILE:KestrinSetupFastSearch>
          $<TARGET_FILE:FakePowerShell> ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR}/real-install)
set_tests_properties(RealInstall.FastSearchJournalsFirstAsksOnceAndWordsTheOutcomeFromTheService PROPERTIES
  TIMEOUT 300 RESOURCE_LOCK kestrin-real-install)
add_test(NAME RealInstall.FastSearchTakesTheProgramFromAnInstallFolderWithQuotesAndScriptCharacters
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/real-install.sh fastsearch-path $<TARGET_FILE:KestrinSetupFastSearch>
          $<TARGET_FILE:FakePowerShell> ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR}/real-install)
set_tests_properties(RealInstall.FastSearchTakesTheProgramFromAnInstallFolderWithQuotesAndScriptCharacters PROPERTIES
  TIMEOUT 300 RESOURCE_LOCK kestrin-real-install)
