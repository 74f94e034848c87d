; The Windows installer of Veltor Scanner, built by makensis from the build tree
; (target `installer` of the windows-x86 and windows-x64 presets):
;
;   makensis -DARCH=x86|x64 -DPROGRAM=<VeltorScanner.exe> -DVERSION=1.1.0 \
;            -DOUTFILE=<VeltorScanner-setup.exe> VeltorScanner.nsi
;
; It installs for the whole machine, as a deployment tool (running as SYSTEM)
; or an administrator does for every clerk: the program (one static
; executable, its icon inside) under Program Files, a Start-menu entry for all
; users, the log-on start of every user (a value under HKLM\...\Run), and an
; uninstaller that takes all of it away again. The clerks' data (settings,
; unsent pages) is each user's own and stays. Silent:
; `VeltorScanner-setup.exe /S [/D=C:\some folder]`, and `Uninstall.exe /S`.
;
; A station that runs while the program is replaced or removed is asked to
; end first, as Windows asks at log-off: it saves its settings and keeps its
; unsent pages. The installer waits for it, replaces the file, and starts the
; new version again for the clerk. Nothing is left for a reboot.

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

!ifdef SIGN_COMMAND
  ; The uninstaller, written at install time, is signed like the installer.
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

!include MUI2.nsh
!include x64.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define APP_NAME "Veltor Scanner"
!define APP_EXE "VeltorScanner.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltorScanner"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The running station: its hidden application window (class and title) and
; its single-instance mutex, both named after the program file.
!define STATION_CLASS "TApplication"
!define STATION_TITLE "Veltorscanner"
!define STATION_MUTEX "Veltorscanner"
; How long a station may take to end, in steps of a quarter second.
!define END_STEPS 80
!define ENDSESSION_CLOSEAPP 0x1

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
; Nothing is ever left for a reboot, so the finish page never offers one.
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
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

Var StationEnded
Var RestartManaged

; Ends the station that runs from $INSTDIR and removes its file, waiting at
; most END_STEPS quarter seconds. $StationEnded is 1 when a station of this
; session was asked to end; $RestartManaged is the restart manager's session
; (0 when there is none), which can start it again in the clerk's own session.
!macro EndStation un
Function ${un}EndStation
  StrCpy $StationEnded 0
  StrCpy $RestartManaged 0
  IfFileExists "$INSTDIR\${APP_EXE}" 0 done

  ; The restart manager reaches a station in any session (a deployment tool
  ; runs in its own) and ends it with the log-off messages.
  System::Call 'rstrtmgr::RmStartSession(*i .r1, i 0, w .r2) i .r0'
  ${If} $0 = 0
    ; The path in a buffer of its own, and an array of one pointer to it.
    System::Call '*(&w${NSIS_MAX_STRLEN} "$INSTDIR\${APP_EXE}") p .r3'
    System::Call '*(p r3) p .r4'
    System::Call 'rstrtmgr::RmRegisterResources(i r1, i 1, p r4, i 0, p 0, i 0, p 0) i .r0'
    ${If} $0 = 0
      System::Call 'rstrtmgr::RmShutdown(i r1, i 0, p 0) i .r0'
      ${If} $0 = 0
        StrCpy $RestartManaged $1
      ${EndIf}
    ${EndIf}
    System::Free $4
    System::Free $3
    ${If} $RestartManaged = 0
      System::Call 'rstrtmgr::RmEndSession(i r1)'
    ${EndIf}
  ${EndIf}

  ; The station of this session, asked directly, where there is no restart
  ; manager or it did not reach it.
  FindWindow $0 "${STATION_CLASS}" "${STATION_TITLE}"
  ${If} $0 <> 0
    StrCpy $StationEnded 1
    SendMessage $0 ${WM_QUERYENDSESSION} 0 ${ENDSESSION_CLOSEAPP} $1 /TIMEOUT=5000
    SendMessage $0 ${WM_ENDSESSION} 1 ${ENDSESSION_CLOSEAPP} $1 /TIMEOUT=5000
  ${EndIf}

  StrCpy $5 0
  wait:
    ; Its window and mutex gone, the file it ran from can go too.
    FindWindow $0 "${STATION_CLASS}" "${STATION_TITLE}"
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${STATION_MUTEX}") p .r1'
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    ${If} $0 = 0
    ${AndIf} $1 P= 0
      ClearErrors
      Delete "$INSTDIR\${APP_EXE}"
      IfFileExists "$INSTDIR\${APP_EXE}" 0 done
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 < ${END_STEPS}
      Sleep 250
      Goto wait
    ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${APP_NAME} sigue abierto y no se puede reemplazar. Ciérrelo y pulse Reintentar." \
    /SD IDCANCEL IDRETRY again
  ; Nothing was changed yet: the deployment tool may try again later.
  SetErrorLevel 5
  Abort "${APP_NAME} sigue abierto."
  again:
    StrCpy $5 0
    Goto wait
  done:
FunctionEnd
!macroend
!insertmacro EndStation ""
!insertmacro EndStation "un."

; Starts the new program again where a station was ended for it: through the
; restart manager in the clerk's own session, or here, never with the
; installer's administrator rights.
Function StartStationAgain
  ${If} $RestartManaged <> 0
    System::Call 'rstrtmgr::RmRestart(i $RestartManaged, i 0, p 0) i .r0'
    System::Call 'rstrtmgr::RmEndSession(i $RestartManaged)'
    ${If} $0 = 0
    ${AndIf} $StationEnded = 0
      Return
    ${EndIf}
    ; A station this session knew of, which the restart manager did not
    ; start again, is started below.
    FindWindow $0 "${STATION_CLASS}" "${STATION_TITLE}"
    ${If} $0 <> 0
      Return
    ${EndIf}
  ${EndIf}
  ${If} $StationEnded = 0
    Return
  ${EndIf}
  ; TokenElevationType 2 (full) is an administrator's raised token beside a
  ; limited one: the shell, which runs with the limited one, starts it.
  ; Otherwise (no split token, as under Wine) this process has no more rights
  ; than the clerk's desktop.
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  System::Call 'advapi32::OpenProcessToken(p r0, i 0x8, *p .r1) i .r2'
  StrCpy $3 0
  ${If} $2 <> 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 18, *i .r3, i 4, *i .r4) i .r2'
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  ${If} $3 = 2
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\${APP_EXE}"'
  ${Else}
    Exec '"$INSTDIR\${APP_EXE}"'
  ${EndIf}
FunctionEnd

Section "${APP_NAME}"
  ; Every user's Start menu and log-on start: the program is the machine's.
  SetShellVarContext all
  Call EndStation
  SetOutPath "$INSTDIR"
  ; Left by installers before this one.
  Delete "$INSTDIR\${APP_EXE}.old"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  File "/oname=${APP_EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  WriteRegStr HKLM "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The new program starts with a working folder outside its own, which an
  ; uninstall must be able to remove.
  SetOutPath "$TEMP"
  Call StartStationAgain
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The program first: while it cannot go, nothing else does.
  Call un.EndStation
  ${If} $RestartManaged <> 0
    System::Call 'rstrtmgr::RmEndSession(i $RestartManaged)'
  ${EndIf}
  DeleteRegValue HKLM "${RUN_KEY}" "${APP_NAME}"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\${APP_EXE}.old"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
