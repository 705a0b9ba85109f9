; A launcher that runs from the install folder, for the installer and the uninstaller alike.
;
; The system refuses to write the file of a running program, and the trial watch of an update holds the
; trial record it watches without delete sharing: dunekit.exe, the watch's copy "dunekit_trial_watch.exe"
; or the record, when it cannot be opened for writing and deletion, is held by a launcher of this folder. The launcher's window (class
; "DuneKitMainWindow", of the process whose image is this folder's dunekit.exe) is asked to close with
; WM_CLOSE, which ends the program as its own close button does; the wait for the files is bounded.
;
; Exit codes of a silent run (/S), beside NSIS's own 0 (done), 1 (cancelled) and 2 (aborted):
!define EXIT_LAUNCHER_RUNNING 3   ; DuneKIT still ran from the folder after the wait: nothing was changed
!define EXIT_DOWNGRADE_REFUSED 4  ; a newer version is installed and /ALLOWDOWNGRADE was not given

!define LAUNCHER_WINDOW_CLASS "DuneKitMainWindow"
!define LAUNCHER_CLOSE_WAIT_TENTHS 200  ; 20 s: the launcher gives its web view up to 3 s to end

!macro DUNEKIT_RUNNING_LAUNCHER_FUNCTIONS UN
; $R1: "1" when the file $R0 exists and cannot be opened for writing and deletion, else "".
Function ${UN}FileHeldByLauncher
  StrCpy $R1 ""
  ${If} ${FileExists} "$R0"
    ; GENERIC_WRITE | DELETE, every sharing, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w R0, i 0x40010000, i 7, p 0, i 3, i 0, p 0) p.R2'
    ${If} $R2 == -1
      StrCpy $R1 "1"
    ${Else}
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
  ${EndIf}
FunctionEnd

; $R1: "1" while a launcher, a trial watch or a version on trial runs from $INSTDIR.
Function ${UN}LauncherRuns
  StrCpy $R0 "$INSTDIR\dunekit.exe"
  Call ${UN}FileHeldByLauncher
  ${If} $R1 == ""
    StrCpy $R0 "$INSTDIR\dunekit_trial_watch.exe"
    Call ${UN}FileHeldByLauncher
  ${EndIf}
  ${If} $R1 == ""
    StrCpy $R0 "$INSTDIR\dunekit_trial.txt"
    Call ${UN}FileHeldByLauncher
  ${EndIf}
FunctionEnd

; Posts WM_CLOSE to every launcher window whose process runs $INSTDIR\dunekit.exe.
Function ${UN}AskLauncherToClose
  StrCpy $R3 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p R3, w "${LAUNCHER_WINDOW_CLASS}", p 0) p.R3'
    ${If} $R3 == 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R3, *i .R4)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R4) p.R5'
    ${If} $R5 != 0
      StrCpy $R6 ""
      System::Call 'kernel32::QueryFullProcessImageNameW(p R5, i 0, w .R6, *i ${NSIS_MAX_STRLEN})'
      System::Call 'kernel32::CloseHandle(p R5)'
      ${If} $R6 == "$INSTDIR\dunekit.exe"
        System::Call 'user32::PostMessageW(p R3, i ${WM_CLOSE}, p 0, p 0)'
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd

; Closes a launcher that runs from $INSTDIR and waits for it; $R1: "1" when one still runs after the wait.
; A version on trial that is closed hands the folder to its watch, which puts the previous version back
; before it ends: the wait covers both, and the window of a version the watch starts is asked again.
Function ${UN}CloseRunningLauncher
  Call ${UN}LauncherRuns
  ${If} $R1 != ""
    DetailPrint "DuneKIT läuft noch und wird beendet …"
    StrCpy $R7 0
    ${Do}
      IntOp $R8 $R7 % 10
      ${If} $R8 == 0
        Call ${UN}AskLauncherToClose
      ${EndIf}
      Sleep 100
      IntOp $R7 $R7 + 1
      Call ${UN}LauncherRuns
      ${If} $R1 == ""
      ${OrIf} $R7 >= ${LAUNCHER_CLOSE_WAIT_TENTHS}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
FunctionEnd

; Closes the launcher of $INSTDIR before anything there changes; when it keeps running, the user may close
; it and try again, and otherwise (and always when silent) the run ends with EXIT_LAUNCHER_RUNNING.
Function ${UN}EnsureLauncherClosed
  ${Do}
    Call ${UN}CloseRunningLauncher
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "DuneKIT läuft noch und ließ sich nicht beenden.$\n$\n\
Schließen Sie DuneKIT (auch ein offenes Hinweisfenster von DuneKIT) und wählen Sie „Wiederholen“. \
Mit „Abbrechen“ bleibt alles, wie es ist." /SD IDCANCEL IDRETRY again
    DetailPrint "Abgebrochen: DuneKIT läuft noch"
    SetErrorLevel ${EXIT_LAUNCHER_RUNNING}
    Quit
    again:
  ${Loop}
FunctionEnd

; What a trial left that was never finished (its watch was killed): the record, the kept previous
; version, the watch's copy, the swap script and a half-loaded update. A fresh install or an uninstall
; makes them meaningless; left behind, the next start would put the kept old version back over the new.
Function ${UN}ClearLeftTrial
  Delete "$INSTDIR\dunekit_trial.txt"
  Delete "$INSTDIR\dunekit_trial.txt.tmp"
  Delete "$INSTDIR\dunekit.exe.old"
  Delete "$INSTDIR\dunekit_trial_watch.exe"
  Delete "$INSTDIR\dunekit_apply_update.bat"
  Delete "$INSTDIR\dunekit_update.exe"
FunctionEnd
!macroend
