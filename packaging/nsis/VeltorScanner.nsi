; The Windows installer of Veltor Scanner, built by makensis from the build tree
; (target `installer` of the windows-x86 and windows-x64 presets):
;
;   makensis -DARCH=x86|x64 -DPROGRAM=<VeltorScanner.exe> -DVERSION=1.1.0 \
;            -DOUTFILE=<VeltorScanner-setup.exe> VeltorScanner.nsi
;
; It puts the program (one static executable, its icon inside) under Program
; Files, a Start-menu entry, starts it at log-on for the user who installs it
; (a value under HKCU\...\Run), and registers an uninstaller that takes all of
; it away again. Silent: `VeltorScanner-setup.exe /S [/D=C:\some folder]`, and
; `Uninstall.exe /S`.

Unicode true
; The x64 installer is a 64-bit program itself, so it installs where 32-bit
; programs cannot run (Windows on ARM without x86 emulation aside, a kernel
; without 32-bit support under Wine).
!if ${ARCH} == x64
  Target amd64-unicode
!endif

!ifndef ARCH | PROGRAM | VERSION | OUTFILE
  !error "ARCH, PROGRAM, VERSION and OUTFILE must be defined (see the head of this file)"
!endif

!include MUI2.nsh
!include x64.nsh

!define APP_NAME "Veltor Scanner"
!define APP_EXE "VeltorScanner.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltorScanner"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
; Program Files needs an administrator.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!if ${ARCH} == x64
  InstallDir "$PROGRAMFILES64\${APP_NAME}"
!else
  InstallDir "$PROGRAMFILES32\${APP_NAME}"
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${APP_NAME}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

!macro UseArchitecture
  !if ${ARCH} == x64
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "Este programa necesita Windows de 64 bits." /SD IDOK
      Abort
    ${EndIf}
    ; The 64-bit registry, where the system lists 64-bit programs.
    SetRegView 64
  !endif
!macroend

Function .onInit
  !insertmacro UseArchitecture
FunctionEnd

Function un.onInit
  !insertmacro UseArchitecture
FunctionEnd

Section "${APP_NAME}"
  ; The user's own Start menu, like the log-on start: both are the installing
  ; user's.
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An earlier version started at log-on is most likely running: Windows keeps
  ; a running program from being overwritten, but lets it be moved aside. It
  ; runs on until it ends, and its file goes at the next restart.
  Delete "$INSTDIR\${APP_EXE}.old"
  IfFileExists "$INSTDIR\${APP_EXE}" 0 +2
    Rename "$INSTDIR\${APP_EXE}" "$INSTDIR\${APP_EXE}.old"
  Delete /REBOOTOK "$INSTDIR\${APP_EXE}.old"
  File "/oname=${APP_EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  ; A running program holds its file until it ends: then it goes at the next
  ; restart.
  Delete /REBOOTOK "$INSTDIR\${APP_EXE}"
  Delete /REBOOTOK "$INSTDIR\${APP_EXE}.old"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
