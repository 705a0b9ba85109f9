; The per-user installer of DuneKIT for Windows, built by scripts/package-windows with makensis.
; It installs into a folder of the user's own (%LOCALAPPDATA%\Programs\DuneKIT), where the launcher can
; replace itself when it updates, without elevation. The defines come from scripts/package-windows:
;   VERSION, VERSION_QUAD (four numbers), EXE, LOADER, ICON, SIDE_IMAGE (164 x 314 BMP), OUT, APP_ID
; and, when the installer is signed, SIGN: the program that signs a file in place (scripts/authenticode-sign)
;
; Silent (/S): setup.exe /S [/D=<folder>] [/ALLOWDOWNGRADE]; uninstall.exe /S (uninstall.exe /S _?=<folder>
; waits for the uninstall and gives its exit code). The exit codes are in running_launcher.nsh.

; The program is 64-bit only, and so is the installer (no 32-bit layer needed to run it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "DuneKIT"
!define PUBLISHER "velmora"
!define WEBSITE "https://dunekit.velmora.de"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The web view runtime's client id, under which its installers record the installed version ("pv").
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!ifdef SIGN
; The uninstaller is written by the installer from what the build put in it: signed here, as it is made.
!uninstfinalize '"${SIGN}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

; The same version resources as the program (US English, as its own); the uninstaller carries them too.
VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_IMAGE}"
!define MUI_WELCOMEPAGE_TEXT "Dieser Assistent installiert ${PRODUCT} ${VERSION} für Ihren Benutzer, ohne \
Administratorrechte.$\r$\n$\r$\nLäuft ${PRODUCT} gerade, wird es vor der Installation beendet.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\dunekit.exe"
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT} starten"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

!addincludedir "${__FILEDIR__}"
!include "running_launcher.nsh"
!insertmacro DUNEKIT_RUNNING_LAUNCHER_FUNCTIONS ""
!insertmacro DUNEKIT_RUNNING_LAUNCHER_FUNCTIONS "un."
!include "downgrade.nsh"

; The update's swap runs in cmd, which finds no path longer than 259 characters: the folder leaves room for
; the longest name the launcher keeps there ("\dunekit_apply_update.bat").
!define LONGEST_FOLDER 234
!define EXIT_FOLDER_TOO_LONG 5  ; silent: the folder's path is longer than LONGEST_FOLDER

Function FolderTooLongText
  StrLen $R0 "$INSTDIR"
  StrCpy $R1 "Der Pfad des Ordners ist zu lang ($R0 Zeichen; höchstens ${LONGEST_FOLDER}): ${PRODUCT} könnte \
sich darin nicht aktualisieren.$\n$\nBitte wählen Sie einen Ordner mit kürzerem Pfad."
FunctionEnd

Function CheckFolderLeave
  StrLen $R0 "$INSTDIR"
  ${If} $R0 > ${LONGEST_FOLDER}
    Call FolderTooLongText
    MessageBox MB_OK|MB_ICONEXCLAMATION "$R1"
    Abort
  ${EndIf}
FunctionEnd

Function CheckFolder
  StrLen $R0 "$INSTDIR"
  ${If} $R0 > ${LONGEST_FOLDER}
    Call FolderTooLongText
    MessageBox MB_OK|MB_ICONSTOP "$R1" /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_TOO_LONG}
    Quit
  ${EndIf}
FunctionEnd

; Adds the size of FILE in bytes to SUM.
!macro AddFileSize SUM FILE
  FileOpen $R5 "${FILE}" r
  FileSeek $R5 0 END $R6
  FileClose $R5
  IntOp ${SUM} ${SUM} + $R6
!macroend

Var RuntimeMissing

; Without the runtime the program would only show its message again: it is not offered to start.
Function FinishShow
  ${If} $RuntimeMissing == "1"
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

; Whether the web view runtime is installed: per machine (32- and 64-bit registry views) or per user.
Function HasWebView2Runtime
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Section "DuneKIT"
  SetShellVarContext current
  Call CheckFolder
  Call CheckDowngrade
  Call EnsureLauncherClosed
  Call ClearLeftTrial
  SetOutPath "$INSTDIR"
  ; Nothing is recorded for files that could not be written (something else holds them).
  SetOverwrite try
  ClearErrors
  File "/oname=dunekit.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "DuneKIT konnte nicht in „$INSTDIR“ geschrieben werden: die Dateien dort \
sind von einem anderen Programm geöffnet.$\n$\nSchließen Sie es und starten Sie die Installation erneut." /SD IDOK
    SetErrorLevel ${EXIT_LAUNCHER_RUNNING}
    Quit
  ${EndIf}
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dunekit.exe" "" "$INSTDIR\dunekit.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dunekit.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${WEBSITE}"
  ${GetTime} "" "L" $R0 $R1 $R2 $R3 $R4 $R5 $R6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$R2$R1$R0"
  ; The three files as they lie in the folder, the uninstaller included.
  StrCpy $R7 0
  !insertmacro AddFileSize $R7 "$INSTDIR\dunekit.exe"
  !insertmacro AddFileSize $R7 "$INSTDIR\WebView2Loader.dll"
  !insertmacro AddFileSize $R7 "$INSTDIR\uninstall.exe"
  IntOp $R7 $R7 + 1023
  IntOp $R7 $R7 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R7
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call HasWebView2Runtime
  Pop $0
  StrCpy $RuntimeMissing ""
  ${If} $0 == ""
    StrCpy $RuntimeMissing "1"
    DetailPrint "WebView2 Runtime fehlt"
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} braucht die Microsoft Edge WebView2 Runtime, die auf diesem \
Computer nicht installiert ist.$\n$\nSie ist kostenlos bei Microsoft erhältlich:$\n\
https://developer.microsoft.com/de-de/microsoft-edge/webview2/$\n$\nInstallieren Sie dort den \
„Evergreen Bootstrapper“ und starten Sie ${PRODUCT} danach." /SD IDOK
  ${EndIf}
SectionEnd

; What the launcher keeps beside itself while it runs and updates.
!macro RemoveRecord NAME
  Delete "$INSTDIR\${NAME}"
  Delete "$INSTDIR\${NAME}.tmp"
!macroend

Section "Uninstall"
  SetShellVarContext current
  Call un.EnsureLauncherClosed
  Call un.ClearLeftTrial
  ; The program goes first: when it cannot, everything else (the entry above all) stays.
  Delete "$INSTDIR\dunekit.exe"
  ${If} ${FileExists} "$INSTDIR\dunekit.exe"
    MessageBox MB_OK|MB_ICONSTOP "„$INSTDIR\dunekit.exe“ ließ sich nicht entfernen: die Datei ist von einem \
anderen Programm geöffnet.$\n$\nSchließen Sie es und starten Sie die Deinstallation erneut." /SD IDOK
    SetErrorLevel ${EXIT_LAUNCHER_RUNNING}
    Quit
  ${EndIf}
  Delete "$INSTDIR\WebView2Loader.dll"
  !insertmacro RemoveRecord "rollout_bucket.txt"
  !insertmacro RemoveRecord "dunekit_trial.txt"
  !insertmacro RemoveRecord "dunekit_failed.txt"
  !insertmacro RemoveRecord "dunekit_manifest_time.txt"
  !insertmacro RemoveRecord "dunekit_revoked_keys.txt"
  !insertmacro RemoveRecord "dunekit.exe.old"
  !insertmacro RemoveRecord "dunekit_update.exe"
  !insertmacro RemoveRecord "dunekit_trial_watch.exe"
  !insertmacro RemoveRecord "dunekit_apply_update.bat"
  !insertmacro RemoveRecord "dunekit.lock" ; the install lock of earlier versions
  ${If} ${FileExists} "$INSTDIR\dunekit-update.log"
    MessageBox MB_YESNO|MB_ICONQUESTION "Das Update-Protokoll von ${PRODUCT} behalten?" /SD IDNO IDYES keep_log
    Delete "$INSTDIR\dunekit-update.log"
    keep_log:
  ${EndIf}
  ; The assets folder the launcher reads and writes when started in its own folder.
  Delete "$INSTDIR\resources\notes_hidden.txt"
  RMDir "$INSTDIR\resources"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
  ; The web view's profile, which the launcher keeps in the user's local application data.
  RMDir /r "$LOCALAPPDATA\${APP_ID}\WebView2"
  RMDir "$LOCALAPPDATA\${APP_ID}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
