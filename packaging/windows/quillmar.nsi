; SPDX-License-Identifier: MIT
; The Windows installer: per user, with no administrator prompt, under %LOCALAPPDATA%\Programs\Quillmar.
;
; Made by cpack (cmake/PackagingWindowsInstaller.cmake), which gives:
;   VERSION    the program's version
;   PUBLISHER  who makes it
;   STAGE      the folder the programs were installed into for packaging
;   FILES      an include file of the macros InstallFiles and RemoveFiles
;   OUTFILE    the installer to write
; Installs silently with /S, elsewhere with /D=FOLDER (last, unquoted),
; and with quillmar-cli on the user's PATH with /PATH.

Unicode true
Target amd64-unicode
; bzip2: 11.0 MiB made in 4 s, where LZMA's 8.7 MiB take 28 s of the test
; command's time.
SetCompressor /SOLID bzip2
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh
!include ${FILES}

!define PRODUCT "Quillmar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmar"
!define CLASSES "Software\Classes"
!define ENVIRONMENT "Environment"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillmar"
; A new version goes where the last one is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence"

!define MUI_ABORTWARNING
; The MIT licence asks for no agreement: the page shows it, Next goes on.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Quillmar is free to use, copy and change on these terms; Qt's are in the Qt-licence folder."
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillmar.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Quillmar"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The user's PATH as the registry has it: $R0 the value, $R9 "long" when
; it is there but longer than this installer's strings hold, "none" when
; it is not there at all.
!macro ReadUserPath un
Function ${un}ReadUserPath
    StrCpy $R9 ""
    ClearErrors
    ReadRegStr $R0 HKCU "${ENVIRONMENT}" "Path"
    ${IfNot} ${Errors}
        Return
    ${EndIf}
    StrCpy $R0 ""
    StrCpy $R9 "none"
    StrCpy $R8 0
    ${Do}
        ClearErrors
        EnumRegValue $R7 HKCU "${ENVIRONMENT}" $R8
        ${If} ${Errors}
        ${OrIf} $R7 == ""
            ${Break}
        ${EndIf}
        ${If} $R7 == "Path"
            StrCpy $R9 "long"
            ${Break}
        ${EndIf}
        IntOp $R8 $R8 + 1
    ${Loop}
FunctionEnd
!macroend
!insertmacro ReadUserPath ""
!insertmacro ReadUserPath "un."

; $R0 without the entries equal to $R1 (letter case aside) into $R2, every
; other entry as it was; $R3 "1" when there was one.
!macro WithoutEntry un
Function ${un}WithoutEntry
    StrCpy $R2 ""
    StrCpy $R3 ""
    StrCpy $R4 "$R0;"  ; every entry ends with a ';'
    StrCpy $R5 0       ; entries kept
    ${Do}
        StrCpy $R6 0
        ${Do}
            StrCpy $R7 $R4 1 $R6
            ${IfThen} $R7 == ";" ${|} ${Break} ${|}
            IntOp $R6 $R6 + 1
        ${Loop}
        StrCpy $R7 $R4 $R6
        IntOp $R6 $R6 + 1
        StrCpy $R4 $R4 "" $R6
        ${If} $R7 == $R1
            StrCpy $R3 1
        ${Else}
            ${If} $R5 > 0
                StrCpy $R2 "$R2;"
            ${EndIf}
            StrCpy $R2 "$R2$R7"
            IntOp $R5 $R5 + 1
        ${EndIf}
    ${LoopUntil} $R4 == ""
FunctionEnd
!macroend
!insertmacro WithoutEntry ""
!insertmacro WithoutEntry "un."

; Programs that read the environment again take the new PATH; a window
; that does not answer holds the installer no longer than this.
!macro AnnouncePath
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:${ENVIRONMENT}" /TIMEOUT=1000
!macroend

Section "Quillmar and quillmar-cli" SecPrograms
    SectionIn RO
    ${GetParent} "$INSTDIR" $4
    ${IfNot} ${FileExists} "$4\*.*"
        StrCpy $0 "1"
    ${Else}
        StrCpy $0 ""
    ${EndIf}
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"

    SetOutPath "$PROFILE"
    CreateShortCut "$SMPROGRAMS\Quillmar.lnk" "$INSTDIR\quillmar.exe" "" "" 0 SW_SHOWNORMAL "" "Program an AVR board's flash and EEPROM"
    ; !PATH! expands after the line is read, so that a PATH with an & in it
    ; is no command to the prompt (and wine's cmd ignores a quoted set).
    CreateShortCut "$SMPROGRAMS\Quillmar command prompt.lnk" "$SYSDIR\cmd.exe" "/v:on /k set PATH=$INSTDIR;!PATH!&& quillmar-cli --version" "" 0 SW_SHOWNORMAL "" "A command prompt with quillmar-cli on its PATH"

    ; "Open with" for the toolchain's images, never their default program.
    WriteRegStr HKCU "${CLASSES}\Applications\quillmar.exe" "FriendlyAppName" "${PRODUCT}"
    WriteRegStr HKCU "${CLASSES}\Applications\quillmar.exe\shell\open\command" "" '"$INSTDIR\quillmar.exe" "%1"'
    WriteRegStr HKCU "${CLASSES}\Applications\quillmar.exe\SupportedTypes" ".hex" ""
    WriteRegStr HKCU "${CLASSES}\Applications\quillmar.exe\SupportedTypes" ".eep" ""
    WriteRegStr HKCU "${CLASSES}\Quillmar.hex" "" "Flash image (Intel HEX)"
    WriteRegStr HKCU "${CLASSES}\Quillmar.hex\shell\open\command" "" '"$INSTDIR\quillmar.exe" "%1"'
    WriteRegStr HKCU "${CLASSES}\Quillmar.eep" "" "EEPROM image (Intel HEX)"
    WriteRegStr HKCU "${CLASSES}\Quillmar.eep\shell\open\command" "" '"$INSTDIR\quillmar.exe" "%1"'
    WriteRegStr HKCU "${CLASSES}\.hex\OpenWithProgids" "Quillmar.hex" ""
    WriteRegStr HKCU "${CLASSES}\.eep\OpenWithProgids" "Quillmar.eep" ""
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED

    ; Apps & features.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
    ; A folder the install made for itself goes with it.
    ${If} $0 == "1"
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeParentFolder" 1
    ${EndIf}
SectionEnd

; Off unless chosen, or asked for with /PATH: the Start menu's command
; prompt has quillmar-cli on its PATH either way.
Section /o "quillmar-cli on my PATH" SecPath
    Call ReadUserPath
    ${If} $R9 == "long"
        StrCpy $R0 "longer than ${NSIS_MAX_STRLEN} characters"
    ${Else}
        StrLen $1 $R0
        StrLen $2 $INSTDIR
        IntOp $1 $1 + $2
        ${If} $1 >= ${NSIS_MAX_STRLEN}
            StrCpy $R9 "long"
            StrCpy $R0 "$1 characters long with it"
        ${EndIf}
    ${EndIf}
    ${If} $R9 == "long"
        DetailPrint "PATH not changed: it is $R0"
        MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is $R0, more than this installer can change, so quillmar-cli was not added to it. The Start menu's Quillmar command prompt has it on its PATH; or add $INSTDIR to your PATH yourself." /SD IDOK
        Return
    ${EndIf}
    StrCpy $R1 "$INSTDIR"
    Call WithoutEntry
    ${If} $R3 == "1"
        Return  ; there already
    ${EndIf}
    ${If} $R0 == ""
        StrCpy $R0 "$INSTDIR"
    ${Else}
        StrCpy $R0 "$R0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKCU "${ENVIRONMENT}" "Path" $R0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    ${If} $R9 == "none"
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadePath" 1
    ${EndIf}
    !insertmacro AnnouncePath
SectionEnd

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ; The PATH entry this install made, and only it.
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "PathEntry"
    ${If} $R1 != ""
        Call un.ReadUserPath
        ${If} $R9 == ""
            Call un.WithoutEntry
            ${If} $R3 == "1"
                ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "MadePath"
                ${If} $R2 == ""
                ${AndIf} $0 == 1
                    DeleteRegValue HKCU "${ENVIRONMENT}" "Path"
                ${Else}
                    WriteRegExpandStr HKCU "${ENVIRONMENT}" "Path" $R2
                ${EndIf}
                !insertmacro AnnouncePath
            ${EndIf}
        ${Else}
            DetailPrint "PATH not changed: it is longer than ${NSIS_MAX_STRLEN} characters; take $R1 out of it yourself"
        ${EndIf}
    ${EndIf}

    DeleteRegValue HKCU "${CLASSES}\.hex\OpenWithProgids" "Quillmar.hex"
    DeleteRegKey /ifempty HKCU "${CLASSES}\.hex\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "${CLASSES}\.hex"
    DeleteRegValue HKCU "${CLASSES}\.eep\OpenWithProgids" "Quillmar.eep"
    DeleteRegKey /ifempty HKCU "${CLASSES}\.eep\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "${CLASSES}\.eep"
    DeleteRegKey HKCU "${CLASSES}\Quillmar.hex"
    DeleteRegKey HKCU "${CLASSES}\Quillmar.eep"
    DeleteRegKey HKCU "${CLASSES}\Applications\quillmar.exe"
    DeleteRegKey /ifempty HKCU "${CLASSES}\Applications"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    Delete "$SMPROGRAMS\Quillmar.lnk"
    Delete "$SMPROGRAMS\Quillmar command prompt.lnk"

    ; The files it put there, not the folder's whole contents: what the
    ; user keeps beside them stays, and so does the folder then.
    !insertmacro RemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "MadeParentFolder"
    ${If} $0 == 1
        ${GetParent} "$INSTDIR" $4
        RMDir "$4"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
