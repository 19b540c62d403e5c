; The Windows setup: a per-user install of cfq-installer.exe that needs no administrator, with
; "Open with CFQ Installer" for Zorvan config files and an uninstaller.
; makensis -DVERSION=x.y.z -DPROGRAM=path\to\cfq-installer.exe -DCONSOLE=path\to\cfq-installer.com
;   -DOUTFILE=setup.exe cfq-installer.nsi
; The .com is the program's console twin: a console's shell finds it first and waits for it.
; The program is 64-bit, so the setup is too: it runs wherever the program does.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "CFQ Installer"
!define PROGID "CFQInstaller.ConfigFile"
!define APPKEY "Software\Classes\Applications\cfq-installer.exe"
!define UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\CFQInstaller"

!include MUI2.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
!define MUI_ICON "cfq-installer.ico"
!define MUI_UNICON "cfq-installer.ico"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; A file that cannot be written stops the setup (Retry or Cancel, and Cancel when silent): skipped,
; it would leave registrations pointing at a program that is not there.
AllowSkipFiles off
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "CFQ Installer developers"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026-2027 CFQ Installer developers, MIT licence"

!insertmacro MUI_PAGE_DIRECTORY
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Setup was not completed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "A file could not be written. Nothing was registered."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is installed"
!define MUI_FINISHPAGE_TEXT "To install a downloaded Zorvan config file (.cfq, .cf5 or .cf6), open it with ${PRODUCT}: double-click it, or right-click it and choose Open with and ${PRODUCT}.$\r$\n$\r$\nThe window shows the file's program and cartridge locations. Type your Zorvan folder and press Enter: the file and its companion files are moved into that folder."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Set once the program is written by a setup that found no earlier install, so that a failed
; setup takes it away again.
Var fresh_program

; The program becomes the default for an extension that has none yet; where another program
; already has it, it is only offered under "Open with".
!macro Associate EXT
  WriteRegStr HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  ; The user's own choice first, then the machine's, as Windows merges them.
  ReadRegStr $0 HKCU "Software\Classes\${EXT}" ""
  StrCmp $0 "" 0 +2
    ReadRegStr $0 HKLM "Software\Classes\${EXT}" ""
  StrCmp $0 "" 0 +2
    WriteRegStr HKCU "Software\Classes\${EXT}" "" "${PROGID}"
!macroend

; Takes back only what the setup wrote: another program's default stays.
!macro Dissociate EXT
  DeleteRegValue HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}\OpenWithProgids"
  ReadRegStr $0 HKCU "Software\Classes\${EXT}" ""
  StrCmp $0 "${PROGID}" 0 +2
    DeleteRegValue HKCU "Software\Classes\${EXT}" ""
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}"
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

; Leaves no unregistered program behind; an earlier install keeps its own files and entries.
Function .onInstFailed
  StrCmp $fresh_program "" +3
    Delete "$INSTDIR\cfq-installer.exe"
    Delete "$INSTDIR\cfq-installer.com"
  RMDir "$INSTDIR"
FunctionEnd

; Every running CFQ Installer holds this mutex. Windows refuses to delete a running program, so
; the uninstaller removes nothing while one runs: it asks to close it (Retry or Cancel); a silent
; uninstall ends with exit code 2.
!define RUNNING "Local\CFQInstaller.Running"

Function un.onInit
  SetShellVarContext current
  retry:
    ; SYNCHRONIZE: asking for the mutex only tells whether one exists.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING}") p .r0'
    StrCmp $0 0 free
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close its window, then press Retry to uninstall it, or Cancel to keep it installed." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort
  free:
FunctionEnd

Section
  ReadRegStr $0 HKCU "${UNINSTALL}" "UninstallString"
  SetOutPath "$INSTDIR"
  File "/oname=cfq-installer.exe" "${PROGRAM}"
  File "/oname=cfq-installer.com" "${CONSOLE}"
  StrCmp $0 "" 0 +2
    StrCpy $fresh_program 1
  ; Registered without its uninstaller, the program could not be removed again.
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  IfErrors 0 +3
    MessageBox MB_OK|MB_ICONSTOP "Could not write $INSTDIR\uninstall.exe. Nothing was registered." /SD IDOK
    Abort

  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Zorvan Config File"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\cfq-installer.exe",0'
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open" "" "Open with ${PRODUCT}"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" \
    '"$INSTDIR\cfq-installer.exe" "%1"'
  WriteRegStr HKCU "${APPKEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${APPKEY}\DefaultIcon" "" '"$INSTDIR\cfq-installer.exe",0'
  WriteRegStr HKCU "${APPKEY}\shell\open\command" "" '"$INSTDIR\cfq-installer.exe" "%1"'
  WriteRegStr HKCU "${APPKEY}\SupportedTypes" ".cfq" ""
  WriteRegStr HKCU "${APPKEY}\SupportedTypes" ".cf5" ""
  WriteRegStr HKCU "${APPKEY}\SupportedTypes" ".cf6" ""
  !insertmacro Associate ".cfq"
  !insertmacro Associate ".cf5"
  !insertmacro Associate ".cf6"

  WriteRegStr HKCU "${UNINSTALL}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL}" "Publisher" "CFQ Installer developers"
  WriteRegStr HKCU "${UNINSTALL}" "DisplayIcon" '"$INSTDIR\cfq-installer.exe",0'
  WriteRegStr HKCU "${UNINSTALL}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; In KiB, as the list of installed programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL}" "NoRepair" 1
  ; SHCNE_ASSOCCHANGED: Explorer shows the new icon and "Open with" entry at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  !insertmacro Dissociate ".cfq"
  !insertmacro Dissociate ".cf5"
  !insertmacro Dissociate ".cf6"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegKey HKCU "${APPKEY}"
  DeleteRegKey HKCU "${UNINSTALL}"
  ; The Zorvan folder the program remembers.
  DeleteRegKey HKCU "Software\CFQ Installer"
  Delete "$INSTDIR\cfq-installer.exe"
  Delete "$INSTDIR\cfq-installer.com"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
