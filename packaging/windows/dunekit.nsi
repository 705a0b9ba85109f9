; The per-user installer of DuneKIT for Windows, built by scripts/package-windows with makensis.
; It installs into a folder of the user's own (%LOCALAPPDATA%\Programs\DuneKIT), where the launcher can
; replace itself when it updates, without elevation. The defines come from scripts/package-windows:
;   VERSION, VERSION_QUAD (four numbers), EXE, LOADER, ICON, OUT, SIZE_KB, APP_ID
; and, when the installer is signed, SIGN: the program that signs a file in place (scripts/authenticode-sign)

; The program is 64-bit only, and so is the installer (no 32-bit layer needed to run it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "DuneKIT"
!define PUBLISHER "velmora"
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
!pragma warning disable 9100 ; the program has no "LegalCopyright" either
VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\dunekit.exe"
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT} starten"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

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
  SetOutPath "$INSTDIR"
  File "/oname=dunekit.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dunekit.exe" "" "$INSTDIR\dunekit.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dunekit.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call HasWebView2Runtime
  Pop $0
  ${If} $0 == ""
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
  Delete "$INSTDIR\dunekit.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  !insertmacro RemoveRecord "rollout_bucket.txt"
  !insertmacro RemoveRecord "dunekit_trial.txt"
  !insertmacro RemoveRecord "dunekit_failed.txt"
  !insertmacro RemoveRecord "dunekit_manifest_time.txt"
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
