#!/usr/bin/env bash
# Real installs through KestrinSetup.exe in a throw-away Wine prefix of their
# own: the setup is copied out of the build tree, so its development-build
# guard lets a quiet real install run.
#
# Usage: real-install.sh <upgrade|rollback|pieces|escape> <KestrinSetup.exe> <WindowHost.exe> <wine-prefix.sh> <work folder>
#        real-install.sh <fastsearch|fastsearch-path> <KestrinSetupFastSearch.exe> <FakePowerShell.exe> <wine-prefix.sh> <work folder>
#   upgrade:  the previous generation is installed and its shell runs; the
#             install closes it, moves its data folder, undoes its journal
#             entries and starts the new shell.
#   rollback: a file stands where the Start menu folder should be; the
#             install fails before its point of no return and puts back
#             everything, the moved data folder included.
#   pieces:   the previous generation's journal holds its pieces (install
#             folder, Apps entry, Start menu shortcut, Run value, Explorer
#             verbs with a Send To shortcut) and entries of kinds that are no
#             pieces (a tweak, a tray icon); after the install its pieces are
#             undone and gone from the journal, the registry and files they
#             named are as they were before them, and the other entries stay
#             in the journal as they were.
#   escape:   an error no step expects after the data folder's move: it
#             reaches standard error and the data folder goes back.
#   hugefiles: the previous generation's data folder holds a journal larger
#             than any real one, beside the current data folder: the install
#             stops before any change and names it; with a huge file of
#             another kind in its place the merge moves it and the install
#             completes.
#   fastsearch-path: the same test build installs with "--fast-search" into
#             a local application-data folder whose path holds a quote, "$(",
#             a backtick and a semicolon: the service script copies the
#             program from exactly that folder, and the service is installed.
#   fastsearch: installs with "--fast-search" through the test build of the
#             setup, whose confirmation page answers as told and whose
#             elevated launcher starts FakePowerShell.exe: the service is
#             journalled before the page, a declined page keeps only a record
#             of an earlier run, a script that does nothing leaves "not
#             added", as do a missing Windows PowerShell and a page with no
#             desktop to show on (each logged with its reason), one that
#             creates the service leaves success, and the
#             later runs find it installed, update it or leave another
#             user's service alone.
set -euo pipefail
mode="$1" setup="$2" host="$3" make_prefix="$4" work="$5"

mkdir -p "$work"
run="$(mktemp -d "$work/$mode.XXXXXX")"
export WINEPREFIX="$run/prefix" WINEDEBUG=-all
unset QVRN_DATA_DIR QVRN_UI_LANGS KESTRIN_STANDIN_REPORT
failures=0

cleanup() {
  # A registry read that Wine never ran makes every check of this run void,
  # "gone" checks included: say so in the words the test script retries on.
  local void=0
  if [ -e "$run/wine-failed" ]; then cat "$run/wine-failed"; void=1; failures=$((failures + 1)); fi
  wineserver -k >/dev/null 2>&1 || true
  if [ "$failures" -eq 0 ]; then rm -rf "$run"; else echo "kept for a look: $run"; fi
  if [ "$void" -eq 1 ]; then exit 1; fi
}
trap cleanup EXIT
# A command that fails outside a check ends the script: say which, and keep the folder.
trap 'rc=$?; case $- in *e*) echo "FAIL: line $LINENO ended the script: $BASH_COMMAND (exit code $rc)"; failures=$((failures + 1)) ;; esac' ERR

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
not() { ! "$@"; }
alive() { kill -0 "$1" 2>/dev/null; }
check() { local what="$1"; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
# Waits up to $2 seconds for the command in the remaining arguments.
wait_for() {
  local seconds="$1"; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

"$make_prefix" "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
# Wine under load now and then fails to start even cmd: three tries, then the
# run is void (see cleanup), as it never got to the setup.
wine_void() { printf 'Wine could not start a process: %s\n' "$*" >>"$run/wine-failed"; exit 1; }
warm_up() {
  for _ in 1 2 3; do wine cmd /c exit </dev/null >/dev/null 2>&1 && return 0; sleep 1; done
  wine_void "wine cmd /c exit"
}
warm_up

# A folder variable of the prefix, as cmd expands it.
winvar() {
  local value
  for _ in 1 2 3; do
    value="$(wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')" || true
    case "$value" in '' | *%*) sleep 1 ;; *) printf '%s' "$value"; return 0 ;; esac
  done
  wine_void "wine cmd /c echo %$1%"
}
local_win="$(winvar LOCALAPPDATA)"
appdata_win="$(winvar APPDATA)"
[ ! -e "$run/wine-failed" ] || exit 1
local_dir="$(winepath -u "$local_win" 2>/dev/null)"
appdata_dir="$(winepath -u "$appdata_win" 2>/dev/null)"
start_menu="$appdata_dir/Microsoft/Windows/Start Menu/Programs"
install_win="$local_win\\Programs\\Kestrin"
install_dir="$local_dir/Programs/Kestrin"
legacy_win="$local_win\\Programs\\veltrane"
legacy_dir="$local_dir/Programs/veltrane"
apps_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

mkdir -p "$WINEPREFIX/drive_c/setup"
cp "$setup" "$WINEPREFIX/drive_c/setup/KestrinSetup.exe"

# Wine's reg: its answer (exit code 0), or exit code 1 when it said the key or
# value is not there. Anything else is Wine failing to start it: three tries,
# then the run is marked void (see cleanup), since a missing answer must not
# pass for a missing key.
reg_query() {
  local out
  for _ in 1 2 3; do
    if out="$(wine reg query "$@" </dev/null 2>&1)"; then printf '%s\n' "$out" | tr -d '\r'; return 0; fi
    case "$out" in *"Unable to find"*) return 1 ;; esac
    sleep 1
  done
  printf 'Wine could not start a process: wine reg query %s: %s\n' "$*" "$out" >>"$run/wine-failed"
  return 1
}
reg_has_key() { reg_query "$1" >/dev/null; }
reg_value() { reg_query "$1" /v "$2" | sed -n "s/^ *$2 *REG_SZ *//p"; }
journal_lines() { if [ -f "$1" ]; then grep -c '"\$kind"' "$1" || true; else echo 0; fi; }

# Runs the copied setup quietly in English; its output goes to $run/out.txt.
run_setup() {
  set +e
  QVRN_UI_LANGS=en QVRN_DATA_DIR='C:\elsewhere' KESTRIN_STANDIN_REPORT='C:\report.txt' \
    wine 'C:\setup\KestrinSetup.exe' --quiet "$@" </dev/null >"$run/out.txt" 2>"$run/err.txt"
  setup_rc=$?
  set -e
  # The setup prints before it can fail, on one stream or the other: a failed
  # run that printed nothing never started, which Wine now and then does under load.
  if [ "$setup_rc" -ne 0 ] && [ ! -s "$run/out.txt" ] && [ ! -s "$run/err.txt" ]; then
    printf 'Wine could not start a process: KestrinSetup.exe printed nothing and exited %s\n' "$setup_rc" >>"$run/wine-failed"
  fi
  tr -d '\r' <"$run/out.txt" >"$run/out.lf"
  echo "setup exit code: $setup_rc"
  sed 's/^/  | /' "$run/out.lf"
  tr -d '\r' <"$run/err.txt" | sed 's/^/  ! /'
}

json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }

if [ "$mode" = upgrade ]; then
  # The previous generation: its shell with its window class, its restore
  # tool, its marker naming its journal entry, its Apps entry, its Run value
  # and its data folder holding its journal.
  folder_id=1111111111111111111111111111111a
  mkdir -p "$legacy_dir"
  cp "$host" "$legacy_dir/Tarnel.exe"
  cp "$host" "$legacy_dir/TarnelRestore.exe"
  printf '%s' "$folder_id" >"$legacy_dir/.veltrane"
  mkdir -p "$local_dir/veltrane"
  printf '{"theme":"dark"}' >"$local_dir/veltrane/settings.json"
  at='2025-03-07T10:00:00+03:00'
  {
    printf '{"$kind":"installFolderCreated","Path":"%s","Adopted":false,"Id":"11111111-1111-1111-1111-11111111111a","At":"%s"}\n' "$(json_path "$legacy_win")" "$at"
    printf '{"$kind":"uninstallEntryRegistered","KeyPath":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\veltrane","Id":"11111111-1111-1111-1111-11111111111b","At":"%s"}\n' "$at"
    printf '{"$kind":"autostartRegistered","RunKey":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run","ValueName":"veltrane","PreviousCommand":null,"ApprovedKey":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\StartupApproved\\\\Run","PreviousApprovedHex":null,"Id":"11111111-1111-1111-1111-11111111111c","At":"%s"}\n' "$at"
  } >"$local_dir/veltrane/journal.jsonl"
  wine reg add "$apps_key\\veltrane" /v DisplayVersion /t REG_SZ /d 0.9.0 /f </dev/null >/dev/null 2>&1
  wine reg add "$apps_key\\veltrane" /v InstallLocation /t REG_SZ /d "$legacy_win" /f </dev/null >/dev/null 2>&1
  wine reg add "$run_key" /v veltrane /t REG_SZ /d "\"$legacy_win\\Tarnel.exe\" --autostart" /f </dev/null >/dev/null 2>&1

  wine "$legacy_win\\Tarnel.exe" QVRN.Host close 600000 'C:\tarnel-ready' </dev/null >/dev/null 2>&1 &
  tarnel=$!
  check "the previous generation's shell runs" wait_for 60 test -f "$WINEPREFIX/drive_c/tarnel-ready"

  run_setup
  check "exit code 0" test "$setup_rc" -eq 0
  check "the previous shell closed" wait_for 20 not alive "$tarnel"
  check "its install folder is gone" test ! -e "$legacy_dir"
  check "its Apps entry is gone" not reg_has_key "$apps_key\\veltrane"
  check "its Run value is gone" test -z "$(reg_value "$run_key" veltrane)"
  check "its data folder was moved" test ! -e "$local_dir/veltrane"
  check "with its settings" test "$(cat "$local_dir/Kestrin/settings.json")" = '{"theme":"dark"}'
  journal="$local_dir/Kestrin/journal.jsonl"
  check "the journal holds this install's four entries" test "$(journal_lines "$journal")" -eq 4
  for kind in installFolderCreated uninstallEntryRegistered shortcutCreated autostartRegistered; do
    check "journal entry $kind" grep -q "\"\$kind\":\"$kind\"" "$journal"
  done
  check "none of the previous generation's entries is left" not grep -q '11111111-1111' "$journal"
  for exe in Kestrin.exe KestrinWatchdog.exe KestrinPreview.exe KestrinMedia.exe KestrinTools.exe KestrinIndex.exe KestrinRestore.exe; do
    check "installed $exe" test -s "$install_dir/$exe"
  done
  check "the Apps entry" test "$(reg_value "$apps_key\\Kestrin" InstallLocation)" = "$install_win"
  check "the Run value" test "$(reg_value "$run_key" Kestrin)" = "\"$install_win\\Kestrin.exe\" --autostart"
  check "the Start menu shortcut" test -s "$start_menu/Kestrin.lnk"
  check "the uninstall shortcut" test -s "$start_menu/Uninstall Kestrin.lnk"
  report="$WINEPREFIX/drive_c/report.txt"
  check "the new shell started" wait_for 30 grep -qs QVRN_DATA_DIR "$report"
  check "from the install folder, without QVRN_DATA_DIR" \
    test "$(tr -d '\r' <"$report" 2>/dev/null)" = "$(printf 'cwd=%s\nQVRN_DATA_DIR unset' "$install_win")"
  log="$local_dir/Kestrin/setup.log"
  check "the log names the move" grep -q "data folder: Move $(printf '%s' "$local_win\\veltrane" | sed 's/\\/\\\\/g') -> " "$log"
  check "the log names three removed pieces" test "$(grep -c 'previous version: removed: ' "$log")" -eq 3
elif [ "$mode" = rollback ]; then
  mkdir -p "$local_dir/veltrane"
  printf '{"theme":"dark"}' >"$local_dir/veltrane/settings.json"
  # A file where the Start menu folder should be.
  rm -rf "$start_menu"
  printf 'in the way' >"$start_menu"

  run_setup
  check "exit code 1" test "$setup_rc" -eq 1
  check "the outcome ends with the rollback text" test "$(tail -n 1 "$run/out.lf")" = 'Everything it did was undone.'
  check "the failed step is the shortcut" grep -q '^CreateShortcut: ' "$run/out.lf"
  check "the install folder is gone" test ! -e "$install_dir"
  check "the Apps entry is gone" not reg_has_key "$apps_key\\Kestrin"
  check "no Run value" test -z "$(reg_value "$run_key" Kestrin)"
  check "the data folder is back in its old place" test "$(cat "$local_dir/veltrane/settings.json")" = '{"theme":"dark"}'
  check "no current data folder is left" test ! -e "$local_dir/Kestrin"
  check "the journal holds none of this run's entries" test "$(journal_lines "$local_dir/veltrane/journal.jsonl")" -eq 0
  check "the log tells the undo" grep -q 'CreateShortcut: failed: .*; undoing what this setup did' "$local_dir/veltrane/setup.log"
elif [ "$mode" = pieces ]; then
  maker="$(dirname "$host")/ShortcutMaker.exe"
  send_to_win="$appdata_win\\Microsoft\\Windows\\SendTo"
  send_to="$appdata_dir/Microsoft/Windows/SendTo"
  classes='HKCU\Software\Classes'
  export_key() { rm -f "$2.utf16"; wine reg export "$1" "$(winepath -w "$2.utf16")" </dev/null >/dev/null 2>&1; iconv -f utf-16 -t utf-8 "$2.utf16" | tr -d '\r' >"$2"; }
  listing() { (cd "$1" && find . | LC_ALL=C sort); }
  # Other programs' verbs and Send To shortcut: the state the pieces must leave behind.
  for cls in '*' Directory 'SystemFileAssociations\image'; do
    wine reg add "$classes\\$cls\\shell\\OtherApp\\command" /ve /d '"C:\other.exe" "%1"' /f </dev/null >/dev/null 2>&1
  done
  mkdir -p "$send_to"
  printf 'L' >"$send_to/Other - tool.lnk"
  export_key "$classes" "$run/classes-before.reg"
  check "the classes root was read" grep -q 'OtherApp' "$run/classes-before.reg"
  listing "$send_to" >"$run/sendto-before.txt"

  # The previous generation's install and its pieces.
  mkdir -p "$legacy_dir"
  for exe in Tarnel.exe TarnelRestore.exe TarnelTools.exe; do cp "$host" "$legacy_dir/$exe"; done
  printf '1111111111111111111111111111111a' >"$legacy_dir/.veltrane"
  wine reg add "$apps_key\\veltrane" /v DisplayVersion /t REG_SZ /d 0.9.0 /f </dev/null >/dev/null 2>&1
  wine reg add "$run_key" /v veltrane /t REG_SZ /d "\"$legacy_win\\Tarnel.exe\" --autostart" /f </dev/null >/dev/null 2>&1
  wine "$maker" "$(winepath -w "$start_menu")\\veltrane.lnk" "$legacy_win\\Tarnel.exe" </dev/null >/dev/null 2>&1
  wine "$maker" "$send_to_win\\Kestrin - Batch rename.lnk" "$legacy_win\\TarnelTools.exe" </dev/null >/dev/null 2>&1
  for key in '*\shell\TarnelKestrin.Lock' 'Directory\shell\TarnelKestrin.Lock' 'SystemFileAssociations\image\shell\TarnelKestrin.Resize'; do
    wine reg add "$classes\\$key" /v MUIVerb /d 'Who is using this file?' /f </dev/null >/dev/null 2>&1
    wine reg add "$classes\\$key" /v Icon /d "$legacy_win\\TarnelTools.exe" /f </dev/null >/dev/null 2>&1
    wine reg add "$classes\\$key\\command" /ve /d "\"$legacy_win\\TarnelTools.exe\" lock \"%1\"" /f </dev/null >/dev/null 2>&1
  done
  check "the verbs are there" reg_has_key "$classes\\Directory\\shell\\TarnelKestrin.Lock\\command"
  check "the Send To shortcut is there" test -s "$send_to/Kestrin - Batch rename.lnk"
  check "the Start menu shortcut is there" test -s "$start_menu/veltrane.lnk"
  # What the entries that are no pieces name: a tweak's value and a tray icon's state as applied.
  wine reg add 'HKCU\Control Panel\Desktop' /v MenuShowDelay /d 0 /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Control Panel\NotifyIconSettings\4242' /v IsPromoted /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1

  mkdir -p "$local_dir/veltrane"
  at='2025-03-07T10:00:00+03:00'
  tweak_line='{"$kind":"tweakApplied","TweakId":"MN.delay","Title":"Menus open at once","Group":null,"GroupName":null,"Registry":[{"Hive":"CurrentUser","Path":"Control Panel\\Desktop","Name":"MenuShowDelay","Type":"String","Data":"400","CreatedKey":null}],"Power":[],"Elevated":false,"Id":"22222222-2222-2222-2222-22222222222a","At":"2025-03-07T10:00:00+03:00"}'
  tray_line='{"$kind":"trayIconDemoted","SubKey":"4242","ExecutablePath":"C:\\Apps\\chat.exe","PreviousIsPromoted":1,"Id":"22222222-2222-2222-2222-22222222222b","At":"2025-03-07T10:00:00+03:00"}'
  {
    printf '{"$kind":"installFolderCreated","Path":"%s","Adopted":false,"Id":"11111111-1111-1111-1111-11111111111a","At":"%s"}\n' "$(json_path "$legacy_win")" "$at"
    printf '{"$kind":"uninstallEntryRegistered","KeyPath":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\veltrane","Id":"11111111-1111-1111-1111-11111111111b","At":"%s"}\n' "$at"
    printf '{"$kind":"shortcutCreated","Path":"%s","PreviousBase64":null,"Id":"11111111-1111-1111-1111-11111111111c","At":"%s"}\n' "$(json_path "$(winepath -w "$start_menu")\\veltrane.lnk")" "$at"
    printf '{"$kind":"autostartRegistered","RunKey":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run","ValueName":"veltrane","PreviousCommand":null,"ApprovedKey":"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\StartupApproved\\\\Run","PreviousApprovedHex":null,"Id":"11111111-1111-1111-1111-11111111111d","At":"%s"}\n' "$at"
    printf '%s\n' "$tweak_line"
    printf '{"$kind":"explorerVerbsRegistered","ClassesRoot":"Software\\\\Classes","Keys":["*\\\\shell\\\\TarnelKestrin.Lock","Directory\\\\shell\\\\TarnelKestrin.Lock","SystemFileAssociations\\\\image\\\\shell\\\\TarnelKestrin.Resize"],"SendToDir":"%s","SendToFiles":["%s"],"ExePath":"%s","Id":"11111111-1111-1111-1111-11111111111e","At":"%s"}\n' \
      "$(json_path "$send_to_win")" "$(json_path "$send_to_win\\Kestrin - Batch rename.lnk")" "$(json_path "$legacy_win\\TarnelTools.exe")" "$at"
    printf '%s\n' "$tray_line"
  } >"$local_dir/veltrane/journal.jsonl"

  run_setup
  check "exit code 0" test "$setup_rc" -eq 0
  check "the previous install folder is gone" test ! -e "$legacy_dir"
  check "its Apps entry is gone" not reg_has_key "$apps_key\\veltrane"
  check "its Run value is gone" test -z "$(reg_value "$run_key" veltrane)"
  for key in '*\shell\TarnelKestrin.Lock' 'Directory\shell\TarnelKestrin.Lock' 'SystemFileAssociations\image\shell\TarnelKestrin.Resize'; do
    check "verb $key is gone" not reg_has_key "$classes\\$key"
  done
  export_key "$classes" "$run/classes-after.reg"
  check "the classes root is as it was before the verbs" diff "$run/classes-before.reg" "$run/classes-after.reg"
  check "the Send To folder is as it was before the shortcut" diff "$run/sendto-before.txt" <(listing "$send_to")
  check "the previous Start menu shortcut is gone" test ! -e "$start_menu/veltrane.lnk"
  check "the new Start menu shortcut is there" test -s "$start_menu/Kestrin.lnk"
  journal="$local_dir/Kestrin/journal.jsonl"
  check "none of the previous generation's pieces is left in the journal" not grep -q '11111111-1111' "$journal"
  check "the tweak entry stays as it was" grep -qxF "$tweak_line" <(tr -d '\r' <"$journal")
  check "the tray entry stays as it was" grep -qxF "$tray_line" <(tr -d '\r' <"$journal")
  check "the journal holds this install's four entries and those two" test "$(journal_lines "$journal")" -eq 6
  check "the tweak's value was not touched" test "$(reg_value 'HKCU\Control Panel\Desktop' MenuShowDelay)" = 0
  tray_state() { reg_query 'HKCU\Control Panel\NotifyIconSettings\4242' /v IsPromoted | grep -q 'REG_DWORD *0x0$'; }
  check "the tray icon's state was not touched" tray_state
  log="$local_dir/Kestrin/setup.log"
  check "the log names five removed pieces" test "$(grep -c 'previous version: removed: ' "$log")" -eq 5
  check "and no leftover" not grep -q 'previous version: left: ' "$log"
  if [ "$failures" -ne 0 ]; then echo "--- log"; cat "$log" || true; echo "--- journal"; cat "$journal" || true; fi
elif [ "$mode" = fastsearch ]; then
  cp "$host" "$WINEPREFIX/drive_c/setup/FakePowerShell.exe"
  journal="$local_dir/Kestrin/journal.jsonl"
  log="$local_dir/Kestrin/setup.log"
  pages="$WINEPREFIX/drive_c/pages.txt"
  script="$WINEPREFIX/drive_c/script.txt"
  service_key='HKLM\SYSTEM\CurrentControlSet\Services\KestrinIndex'
  program="$WINEPREFIX/drive_c/Program Files/Kestrin/KestrinIndex.exe"
  sid='S-1-5-21-0-0-0-1000'
  service_records() { if [ -f "$1" ]; then grep -c '"\$kind":"indexServiceInstalled"' "$1" || true; else echo 0; fi; }
  has_line() { grep -qxF -- "$1" "$2"; }
  logged() { grep -qF -- "$1" "$log"; }
  # One quiet install, with "--fast-search" unless fast_option says otherwise;
  # the first argument answers the page.
  fast_option=--fast-search
  fast_install() {
    local answer="$1"; shift
    rm -f "$pages" "$pages.journal" "$script"
    KESTRIN_TEST_CONFIRM="$answer" KESTRIN_TEST_PAGES='C:\pages.txt' FAKE_POWERSHELL_SCRIPT='C:\script.txt' \
      run_setup $fast_option --no-start "$@"
  }
  not_added='EnableFastSearch: Fast file search was not added'

  # The dry run lists the service step and writes nothing.
  set +e
  QVRN_UI_LANGS=en wine 'C:\setup\KestrinSetup.exe' --dry-run --fast-search </dev/null >"$run/dry.txt" 2>&1
  dry_rc=$?
  set -e
  check "the dry run ends with 0" test "$dry_rc" -eq 0
  check "the dry run lists the service step" \
    grep -q '^Fast file search: KestrinIndex service (asks for administrator permission)' "$run/dry.txt"
  check "the dry run wrote no data folder" test ! -e "$local_dir/Kestrin"

  # 1. Declined on a fresh install: recorded before the page, forgotten after it.
  fast_install no
  check "declined: exit code 0" test "$setup_rc" -eq 0
  sha="$(sha256sum "$install_dir/KestrinIndex.exe" | cut -d' ' -f1 | tr a-f A-F)"
  check "declined: the outcome says not added" has_line "$not_added" "$run/out.lf"
  check "the page has the service and its hash" test "$(tr -d '\r' <"$pages")" = "$(printf 'Fast file search\nWindows will now ask for administrator permission\nKurulacak servis: KestrinIndex\nSHA-256: %s\nWindows PowerShell will ask for the permission.\n--' "$sha")"
  check "the journal held the service record when the page appeared" \
    grep -q "\"\$kind\":\"indexServiceInstalled\",\"OwnerSid\":\"$sid\",\"ExeSha256\":\"$sha\"" "$pages.journal"
  check "declined: the record is gone" test "$(service_records "$journal")" -eq 0
  check "declined: the install's own four entries stay" test "$(journal_lines "$journal")" -eq 4
  check "declined: nothing was started" test ! -e "$script"

  # 2. Confirmed, but the script does nothing (as Wine's own PowerShell): not added.
  KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' fast_install yes
  check "a script that did nothing: not added" has_line "$not_added" "$run/out.lf"
  check "a script that did nothing: its record is gone" test "$(service_records "$journal")" -eq 0
  check "the script is the batch of the service fragment alone" test "$(head -n 2 "$script" | tr -d '\r')" = \
    "$(printf '%s\n%s' "\$PSModuleAutoLoadingPreference='None'" '$trnCert = 0; $trnIndex = 0')"
  check "it ends with the packed exit code" test "$(tail -n 1 "$script")" = 'exit ($trnCert -bor ($trnIndex -shl 4))'
  check "it copies the program from the install folder" has_line "\$trniSrc = '$install_win\\KestrinIndex.exe'" "$script"
  check "it checks the payload's hash" has_line "\$trniSha = '$sha'" "$script"
  check "it records this user as the owner" has_line "\$trniOwner = '$sid'" "$script"

  # The real launcher starts Wine's own powershell.exe, which exits 0 doing nothing.
  check "Windows PowerShell is where the runner looks" \
    test -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  fast_install yes
  check "Windows PowerShell that did nothing: not added" has_line "$not_added" "$run/out.lf"
  check "Windows PowerShell that did nothing: no record" test "$(service_records "$journal")" -eq 0

  # Without Windows PowerShell the administrator step cannot start: not added, and the log says why.
  powershell="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  mv "$powershell" "$powershell.aside"
  fast_install yes
  mv "$powershell.aside" "$powershell"
  check "no Windows PowerShell: not added" has_line "$not_added" "$run/out.lf"
  check "no Windows PowerShell: no record" test "$(service_records "$journal")" -eq 0
  check "no Windows PowerShell: the log says why" \
    logged "fast search: the administrator step failed: Couldn't start the administrator step (error 2)"

  # No desktop to show the real page on: a decline, and the log says why.
  display="${DISPLAY-}"
  unset DISPLAY
  rm -f "$script"
  FAKE_POWERSHELL_SCRIPT='C:\script.txt' KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' \
    run_setup --fast-search --no-start
  if [ -n "$display" ]; then export DISPLAY="$display"; fi
  check "no desktop: exit code 0" test "$setup_rc" -eq 0
  check "no desktop: not added" has_line "$not_added" "$run/out.lf"
  check "no desktop: no record" test "$(service_records "$journal")" -eq 0
  check "no desktop: nothing was started" test ! -e "$script"
  check "no desktop: the log says why" logged 'the confirmation page could not be shown: '

  # 3. A record of an earlier run of this build stays when the page is declined.
  earlier="{\"\$kind\":\"indexServiceInstalled\",\"OwnerSid\":\"$sid\",\"ExeSha256\":\"$(printf '%s' "$sha" | tr A-F a-f)\",\"Id\":\"22222222-2222-2222-2222-222222222222\",\"At\":\"2025-03-07T07:00:00+00:00\"}"
  printf '%s\n' "$earlier" >>"$journal"
  fast_install no
  check "declined again: not added" has_line "$not_added" "$run/out.lf"
  check "the earlier run's record stays" has_line "$earlier" "$journal"
  check "and no record is added" test "$(service_records "$journal")" -eq 1
  check "the log says why it stays" logged 'fast search: declined; the record of an earlier run stays in the journal'

  # 4. Confirmed, and the script creates the service: success, the earlier record reused.
  KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' FAKE_POWERSHELL_ACT=service fast_install yes
  check "installed: exit code 0" test "$setup_rc" -eq 0
  check "installed: no fast search note" not grep -q '^EnableFastSearch: ' "$run/out.lf"
  check "installed: the reused record stands for the service" has_line "$earlier" "$journal"
  check "installed: one record" test "$(service_records "$journal")" -eq 1
  check "the service runs the program under Program Files" \
    test "$(reg_query "$service_key" /v ImagePath | sed -n 's/^ *ImagePath *REG_[A-Z_]* *//p')" = '"C:\Program Files\Kestrin\KestrinIndex.exe" --service'
  check "the program is the payload's" test "$(sha256sum "$program" | cut -d' ' -f1 | tr a-f A-F)" = "$sha"

  # 5. Installed at this build: no page, no administrator prompt.
  fast_install yes
  check "already installed: exit code 0" test "$setup_rc" -eq 0
  check "already installed: logged" logged 'the fast file search service is already installed at this version; no administrator permission will be asked'
  check "already installed: no page" test ! -e "$pages"
  check "already installed: no note" not grep -q '^EnableFastSearch: ' "$run/out.lf"

  # 6. Our service at another build, and the prompt declined: kept at that
  # build. Start-up finds that build, so the step runs without "--fast-search".
  printf 'an older build' >"$program"
  fast_option=
  KESTRIN_TEST_ELEVATION=cancel fast_install yes
  fast_option=--fast-search
  check "another build: updated in place" logged 'the fast file search service stands at another build of this version; it is updated in place (one administrator prompt)'
  check "a declined prompt keeps the older build" has_line 'EnableFastSearch: Fast file search could not be updated; the previous version keeps running, you can run setup again' "$run/out.lf"
  check "and its record" test "$(service_records "$journal")" -eq 1

  # 7. The update goes through.
  KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' FAKE_POWERSHELL_ACT=service fast_install yes
  check "updated: no note" not grep -q '^EnableFastSearch: ' "$run/out.lf"
  check "updated: the program is this build's" test "$(sha256sum "$program" | cut -d' ' -f1 | tr a-f A-F)" = "$sha"

  # 8. Another user's service at another build is left alone, without a page.
  printf 'someone else' >"$program"
  wine reg add "$service_key\\Parameters" /v OwnerSid /t REG_SZ /d S-1-5-21-9-9-9-1001 /f </dev/null >/dev/null 2>&1
  KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' FAKE_POWERSHELL_ACT=service fast_install yes
  check "another user's service: the note says so" has_line 'EnableFastSearch: Fast file search was not added: a KestrinIndex service of another version is installed; remove it first' "$run/out.lf"
  check "another user's service: no page" test ! -e "$pages"
  check "another user's service: untouched" test "$(cat "$program")" = 'someone else'
elif [ "$mode" = fastsearch-path ]; then
  cp "$host" "$WINEPREFIX/drive_c/setup/FakePowerShell.exe"
  # A user folder named the way a script would misread it if a value ever left its literal.
  hostile_win='C:\users\O'"'"'Brien $(Remove-Item C:\ -Recurse) `x; y\AppData\Local'
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' /v 'Local AppData' \
    /t REG_EXPAND_SZ /d "$hostile_win" /f </dev/null >/dev/null 2>&1
  hostile_dir="$(winepath -u "$hostile_win" 2>/dev/null)"
  mkdir -p "$hostile_dir"
  script="$WINEPREFIX/drive_c/script.txt"
  program="$WINEPREFIX/drive_c/Program Files/Kestrin/KestrinIndex.exe"
  KESTRIN_TEST_CONFIRM=yes KESTRIN_TEST_PAGES='C:\pages.txt' FAKE_POWERSHELL_SCRIPT='C:\script.txt' \
    KESTRIN_TEST_POWERSHELL='C:\setup\FakePowerShell.exe' FAKE_POWERSHELL_ACT=service \
    run_setup --fast-search --no-start
  check "exit code 0" test "$setup_rc" -eq 0
  check "installed into that folder" test -s "$hostile_dir/Programs/Kestrin/KestrinIndex.exe"
  check "no fast search note" not grep -q '^EnableFastSearch: ' "$run/out.lf"
  check "the script copies from that folder, its quote doubled" grep -qxF \
    "\$trniSrc = 'C:\users\O''Brien \$(Remove-Item C:\ -Recurse) \`x; y\AppData\Local\Programs\Kestrin\KestrinIndex.exe'" "$script"
  check "the service's program is the payload's" \
    test "$(sha256sum "$program" | cut -d' ' -f1)" = "$(sha256sum "$hostile_dir/Programs/Kestrin/KestrinIndex.exe" | cut -d' ' -f1)"
  check "nothing else of C: is gone" test -d "$WINEPREFIX/drive_c/windows/system32"
elif [ "$mode" = escape ]; then
  # The previous generation's data folder holds a folder where the journal
  # should be: the start-up reads no journal from it, the install moves the
  # data folder and then cannot open the journal, an error no step expects.
  mkdir -p "$local_dir/veltrane/journal.jsonl"
  printf '{"theme":"dark"}' >"$local_dir/veltrane/settings.json"

  run_setup
  check "exit code 1" test "$setup_rc" -eq 1
  check "the error reaches standard error" grep -q 'journal.jsonl' "$run/err.txt"
  check "the data folder is back in its old place" test "$(cat "$local_dir/veltrane/settings.json")" = '{"theme":"dark"}'
  check "no current data folder is left" test ! -e "$local_dir/Kestrin"
  check "nothing was installed" test ! -e "$install_dir"
  check "the log tells the error" grep -q 'setup: unexpected error: ' "$local_dir/veltrane/setup.log"
elif [ "$mode" = hugefiles ]; then
  # Files that take no room on the disk; the journal is twice as large as any may be.
  mkdir -p "$local_dir/veltrane" "$local_dir/Kestrin"
  printf '{"theme":"dark"}' >"$local_dir/veltrane/settings.json"
  truncate -s 512M "$local_dir/veltrane/journal.jsonl"
  before="$(cd "$local_dir" && find veltrane -printf '%p %s\n' | LC_ALL=C sort)"

  run_setup
  check "exit code 1" test "$setup_rc" -eq 1
  check "the outcome names the old journal and its size" \
    grep -qF "The previous version's data folder could not be moved: $local_win\\veltrane (read $local_win\\veltrane\\journal.jsonl: the file holds 536870912 bytes, more than the 268435456 that a file of its kind may hold, so it was not read)." "$run/out.lf"
  check "the old data folder is as it was" test "$(cd "$local_dir" && find veltrane -printf '%p %s\n' | LC_ALL=C sort)" = "$before"
  check "the current one holds only the log" test "$(ls "$local_dir/Kestrin")" = setup.log
  check "nothing was installed" test ! -e "$install_dir"
  check "no Apps entry" not reg_has_key "$apps_key\\Kestrin"

  rm "$local_dir/veltrane/journal.jsonl"
  truncate -s 64G "$local_dir/veltrane/huge.bin"
  run_setup
  check "exit code 0" test "$setup_rc" -eq 0
  check "the huge file was moved whole" test "$(stat -c %s "$local_dir/Kestrin/huge.bin")" -eq $((64 << 30))
  check "the old data folder is gone" test ! -e "$local_dir/veltrane"
  check "the settings came along" test "$(cat "$local_dir/Kestrin/settings.json")" = '{"theme":"dark"}'
  check "the journal holds this install's four entries" test "$(journal_lines "$local_dir/Kestrin/journal.jsonl")" -eq 4
else
  echo "unknown mode $mode"; exit 2
fi

if [ "$failures" -ne 0 ] || [ -e "$run/wine-failed" ]; then
  echo "--- stderr"; cat "$run/err.txt" || true
  exit 1
fi
echo "all checks passed"
