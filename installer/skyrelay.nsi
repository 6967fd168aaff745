; skyrelay's Windows installer, built by makensis on the build machine.
; Per user, without administrator rights: the program goes to the user's local
; programs folder, and its settings, records and the like to a data folder of
; the user's that every shortcut starts in. Defines from the build: VERSION
; (major.minor.patch), DIST (the programs), ICON and OUTFILE.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "skyrelay"
!define EXE "skyrelay.exe"
!define WINDOW_CLASS "skyRelayClass"
; The program keeps no settings in the registry; this key is the installer's.
!define REG_KEY "Software\skyrelay"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\skyrelay"
; The data folder: the working folder of every shortcut. A fixed place, so
; an uninstaller never removes a folder it did not make.
!define DATA_DIR "$APPDATA\skyrelay"
!define START_MENU_LINK "$SMPROGRAMS\skyrelay.lnk"
!define LOGON_LINK "$SMSTARTUP\skyrelay.lnk"

Name "skyrelay ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\skyrelay"
InstallDirRegKey HKCU "${REG_KEY}" "InstallDir"
BrandingText "skyrelay ${VERSION}"

Var relayWasClosed  ; 1 once a running copy of this installation was closed

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "${REG_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(textRunNow)"
!define MUI_FINISHPAGE_RUN_FUNCTION startRelay

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; Russian first: it is the program's language and the choice offered when
; the system's own language is neither of the two.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString textSecProgram ${LANG_RUSSIAN} "Программа skyrelay"
LangString textSecProgram ${LANG_ENGLISH} "The skyrelay program"
LangString textDescProgram ${LANG_RUSSIAN} "Программа с zlib1.dll и ярлык в меню «Пуск». Настройки и записи хранятся в папке ${DATA_DIR}."
LangString textDescProgram ${LANG_ENGLISH} "The program with zlib1.dll and a Start menu shortcut. Settings and records are kept in ${DATA_DIR}."
LangString textSecLogon ${LANG_RUSSIAN} "Запускать при входе в Windows"
LangString textSecLogon ${LANG_ENGLISH} "Start at logon"
LangString textDescLogon ${LANG_RUSSIAN} "Ярлык в папке «Автозагрузка»: программа сама запускается после входа в Windows, в том числе после перезагрузки."
LangString textDescLogon ${LANG_ENGLISH} "A shortcut in the Startup folder: the relay starts by itself when you log on, after a reboot too."
LangString textUnSecProgram ${LANG_RUSSIAN} "Программа и ярлыки"
LangString textUnSecProgram ${LANG_ENGLISH} "The program and its shortcuts"
LangString textUnSecSettings ${LANG_RUSSIAN} "Настройки и записи (${DATA_DIR})"
LangString textUnSecSettings ${LANG_ENGLISH} "Settings and records (${DATA_DIR})"
LangString textUnDescSettings ${LANG_RUSSIAN} "Отметьте, чтобы удалить и папку с настройками и записями. Без отметки она остаётся для следующей установки."
LangString textUnDescSettings ${LANG_ENGLISH} "Tick to delete the folder with the settings and records as well. Left unticked, it stays for a later install."
LangString textRunNow ${LANG_RUSSIAN} "Запустить skyrelay"
LangString textRunNow ${LANG_ENGLISH} "Start skyrelay"
LangString textClosing ${LANG_RUSSIAN} "Закрывается работающая программа skyrelay..."
LangString textClosing ${LANG_ENGLISH} "Closing the running skyrelay..."
LangString textShortcut ${LANG_RUSSIAN} "Ретранслятор данных приёмника ADS-B на сервер мультилатерации"
LangString textShortcut ${LANG_ENGLISH} "Relays an ADS-B receiver's data to a multilateration server"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "skyrelay"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "skyrelay ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "skyrelay"

; A path with any short (8.3) names in it spelled out, so two spellings of
; one file compare equal; left as it is when it cannot be (uses $R1, $R4).
!macro makePathLong var
    System::Call 'kernel32::GetLongPathNameW(w ${var}, w .R4, i ${NSIS_MAX_STRLEN}) i .R1'
    ${If} $R1 <> 0
        StrCpy ${var} $R4
    ${EndIf}
!macroend

; Closes every copy of the program started from this installation (its
; files cannot be replaced or removed while it runs) the way its close box
; does, so it shuts down in order; one that has not ended after 20 s is
; ended. Copies run from other folders, an unpacked zip say, are left alone.
!macro defineCloseRunningRelay un
Function ${un}closeRunningRelay
    Push $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    StrCpy $R5 "$INSTDIR\${EXE}"
    !insertmacro makePathLong $R5
    StrCpy $R0 0
    ${Do}
        System::Call 'user32::FindWindowExW(p 0, p R0, w "${WINDOW_CLASS}", p 0) p .R0'
        ${If} $R0 P= 0
            ${Break}
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
        ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
        System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i R1) p .R2'
        ${If} $R2 P= 0
            ${Continue}
        ${EndIf}
        StrCpy $R3 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})'
        !insertmacro makePathLong $R3
        ${If} $R3 == $R5
            DetailPrint "$(textClosing)"
            System::Call 'user32::PostMessageW(p R0, i 0x0010, p 0, p 0)'
            System::Call 'kernel32::WaitForSingleObject(p R2, i 20000) i .R1'
            ${If} $R1 != 0
                System::Call 'kernel32::TerminateProcess(p R2, i 1)'
                System::Call 'kernel32::WaitForSingleObject(p R2, i 5000) i .R1'
            ${EndIf}
            ; Ended: the list of windows changed, so look again from its start.
            ; One that would not end is passed over (its files then cannot be
            ; replaced, which the file copy reports), never waited for again.
            ${If} $R1 == 0
                StrCpy $relayWasClosed 1
                StrCpy $R0 0
            ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R2)'
    ${Loop}
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
!macroend
!insertmacro defineCloseRunningRelay ""
!insertmacro defineCloseRunningRelay "un."

; Starts the installed program in the data folder (Exec's working folder is
; the output path), as its shortcuts do.
Function startRelay
    SetOutPath "${DATA_DIR}"
    Exec '"$INSTDIR\${EXE}"'
FunctionEnd

Section "!$(textSecProgram)" secProgram
    SectionIn RO
    Call closeRunningRelay
    SetOutPath "$INSTDIR"
    ; The 64-bit program on a 64-bit Windows; each with its own zlib1.dll.
    ${If} ${RunningX64}
        File "${DIST}/x64/${EXE}"
        File "${DIST}/x64/zlib1.dll"
    ${Else}
        File "${DIST}/${EXE}"
        File "${DIST}/zlib1.dll"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "${DATA_DIR}"
    SetOutPath "${DATA_DIR}"  ; the shortcuts' working folder
    CreateShortCut "${START_MENU_LINK}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "$(textShortcut)"
    WriteRegStr HKCU "${REG_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "skyrelay"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "skyrelay"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Minimised at logon: the tray icon shows the station's state.
Section "$(textSecLogon)" secLogon
    SetOutPath "${DATA_DIR}"
    CreateShortCut "${LOGON_LINK}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWMINIMIZED "" "$(textShortcut)"
    WriteRegDWORD HKCU "${REG_KEY}" "StartAtLogon" 1
SectionEnd

; Unticked on this install: an earlier install's logon shortcut goes.
Section "-logonOff"
    ${IfNot} ${SectionIsSelected} ${secLogon}
        Delete "${LOGON_LINK}"
        WriteRegDWORD HKCU "${REG_KEY}" "StartAtLogon" 0
    ${EndIf}
SectionEnd

; A silent upgrade starts again the copy it closed; the finish page offers
; the start otherwise.
Section "-restart"
    ${If} ${Silent}
    ${AndIf} $relayWasClosed == 1
        Call startRelay
    ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${secProgram} "$(textDescProgram)"
    !insertmacro MUI_DESCRIPTION_TEXT ${secLogon} "$(textDescLogon)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; After the sections: it names them.
Function .onInit
    StrCpy $relayWasClosed 0
    !insertmacro MUI_LANGDLL_DISPLAY
    ; Start at logon stays as the user left it on an earlier install;
    ; /LOGON and /NOLOGON on the command line (silent installs) decide it.
    ReadRegDWORD $0 HKCU "${REG_KEY}" "StartAtLogon"
    ${If} $0 == "0"
        !insertmacro UnselectSection ${secLogon}
    ${EndIf}
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/NOLOGON" $2
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${secLogon}
    ${EndIf}
    ClearErrors
    ${GetOptions} $1 "/LOGON" $2
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${secLogon}
    ${EndIf}
FunctionEnd

Section "!un.$(textUnSecProgram)" unSecProgram
    SectionIn RO
    Call un.closeRunningRelay
    Delete "${START_MENU_LINK}"
    Delete "${LOGON_LINK}"
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\zlib1.dll"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${REG_KEY}"
SectionEnd

Section /o "un.$(textUnSecSettings)" unSecSettings
    RMDir /r "${DATA_DIR}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${unSecSettings} "$(textUnDescSettings)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
    !insertmacro MUI_UNGETLANGUAGE
    ; /REMOVESETTINGS: a silent uninstall that deletes the data folder too.
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/REMOVESETTINGS" $2
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${unSecSettings}
    ${EndIf}
FunctionEnd
