; A downgrade: the installer asks before it puts an older version over a newer one; silent (/S) it refuses
; with EXIT_DOWNGRADE_REFUSED unless /ALLOWDOWNGRADE is given.
;
; The installed version is the newer of the one the "Apps" entry records and the one in the program's own
; version resource: the launcher updates itself without touching the entry.

; $R0: the numbers of the version $R0 (what stands before a "-" or "+").
Function VersionNumbers
  StrCpy $R1 0
  ${Do}
    StrCpy $R2 $R0 1 $R1
    ${If} $R2 == ""
    ${OrIf} $R2 == "-"
    ${OrIf} $R2 == "+"
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  StrCpy $R0 $R0 $R1
FunctionEnd

; $R9: the version installed in $INSTDIR, or "" when there is none.
Function InstalledVersion
  StrCpy $R9 ""
  ${IfNot} ${FileExists} "$INSTDIR\dunekit.exe"
    Return
  ${EndIf}
  ReadRegStr $R3 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R3 == "$INSTDIR"
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    Call VersionNumbers
    StrCpy $R9 $R0
  ${EndIf}
  ClearErrors
  GetDLLVersion "$INSTDIR\dunekit.exe" $R3 $R4
  ${IfNot} ${Errors}
    IntOp $R5 $R3 >> 16
    IntOp $R6 $R3 & 0xFFFF
    IntOp $R7 $R4 >> 16
    StrCpy $R0 "$R5.$R6.$R7"
    ${If} $R9 == ""
      StrCpy $R9 $R0
    ${Else}
      ${VersionCompare} $R0 $R9 $R8
      ${If} $R8 == 1
        StrCpy $R9 $R0
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function CheckDowngrade
  Call InstalledVersion
  ${If} $R9 == ""
    Return
  ${EndIf}
  StrCpy $R0 "${VERSION}"
  Call VersionNumbers
  ${VersionCompare} $R9 $R0 $R8
  ${If} $R8 != 1
    Return
  ${EndIf}
  ${GetParameters} $R1
  ClearErrors
  ${GetOptions} $R1 "/ALLOWDOWNGRADE" $R2
  ${IfNot} ${Errors}
    DetailPrint "Ältere Version ${VERSION} über $R9 (/ALLOWDOWNGRADE)"
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Installiert ist DuneKIT $R9, eine neuere Version als \
diese (${VERSION}).$\n$\nSoll die ältere Version ${VERSION} trotzdem installiert werden?" /SD IDNO IDYES allowed
  DetailPrint "Abgebrochen: installiert ist die neuere Version $R9"
  SetErrorLevel ${EXIT_DOWNGRADE_REFUSED}
  Quit
  allowed:
FunctionEnd
