# Real installs through KestrinSetup.exe in throw-away Wine prefixes of their
# own (scripts/wine-prefix.sh makes each, about 10 s), with the program copied
# out of the build tree so that its development-build guard lets a quiet real
# install run. Driven from the Linux side by a script. The program and its
# helper are KestrinSetup and WindowHost unless two more arguments name others.
function(real_install_test name mode)
  set(program KestrinSetup)
  set(helper WindowHost)
  if(ARGC GREATER 2)
    set(program ${ARGV2})
    set(helper ${ARGV3})
  endif()
  add_test(NAME RealInstall.${name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/real-install.sh ${mode} $<TARGET_FILE:${program}>
            $<TARGET_FILE:${helper}> ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR}/real-install)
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
real_install_test(FastSearchJournalsFirstAsksOnceAndWordsTheOutcomeFromTheService fastsearch
  KestrinSetupFastSearch FakePowerShell)
real_install_test(FastSearchTakesTheProgramFromAnInstallFolderWithQuotesAndScriptCharacters fastsearch-path
  KestrinSetupFastSearch FakePowerShell)
