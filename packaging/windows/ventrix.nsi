; The Windows installer: the plug-ins for 64-bit hosts (on 64-bit Windows)
; and for 32-bit hosts, each into the folders hosts scan, an uninstaller and
; its entry in Add/Remove Programs.
;
;   makensis -DVERSION=1.0.0 -DFILES=DIR -DOUTFILE=setup.exe [-DFORMATS=TEXT] ventrix.nsi
;
; DIR is the Windows release folder: README.txt, and 64-bit/ and 32-bit/ with
; whatever formats the build made (Ventrix.dll for VST 2, Ventrix.clap,
; Ventrix.vst3, Ventrix.lv2).
;
; Silent install: setup.exe /S [/VST64=DIR] [/VST32=DIR] picks the VST 2
; folders; the uninstaller takes /S too.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
  !error "define VERSION, FILES and OUTFILE"
!endif
!ifndef FILES
  !error "define VERSION, FILES and OUTFILE"
!endif
!ifndef OUTFILE
  !error "define VERSION, FILES and OUTFILE"
!endif

; The formats' names, for the components page.
!define /ifndef FORMATS "The plug-ins"
!define PRODUCT "Ventrix"
!define PUBLISHER "Northbank Audio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ventrix"
!define SETTINGS_KEY "Software\Northbank Audio\Ventrix"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include x64.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; On 32-bit Windows $PROGRAMFILES64 is the one Program Files folder.
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey LegalCopyright "${PUBLISHER}"

; The VST 2 folders, one per kind of host.
Var Vst64
Var Vst32

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "VST 2 folder for 64-bit hosts"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 64-bit hosts look for VST 2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the VST 2 plug-in for 64-bit hosts into this folder. Choose another if your host scans a different one. The other formats go into their standard folders under Common Files."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 folder (64-bit)"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst64
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnless64
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "VST 2 folder for 32-bit hosts"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 32-bit hosts look for VST 2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the VST 2 plug-in for 32-bit hosts into this folder. Choose another if your host scans a different one. The other formats go into their standard folders under Common Files."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 folder (32-bit)"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst32
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnless32
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; One set of plug-ins: the VST 2 module into VSTDIR, the others into the
; standard folders under COMMON.
!macro InstallSet BITS VSTDIR COMMON
  ClearErrors
  !if /FileExists "${FILES}\${BITS}\Ventrix.dll"
    SetOutPath "${VSTDIR}"
    File "${FILES}\${BITS}\Ventrix.dll"
  !endif
  !if /FileExists "${FILES}\${BITS}\Ventrix.clap"
    SetOutPath "${COMMON}\CLAP"
    File "${FILES}\${BITS}\Ventrix.clap"
  !endif
  !if /FileExists "${FILES}\${BITS}\Ventrix.vst3"
    SetOutPath "${COMMON}\VST3"
    File /r "${FILES}\${BITS}\Ventrix.vst3"
  !endif
  !if /FileExists "${FILES}\${BITS}\Ventrix.lv2"
    SetOutPath "${COMMON}\LV2"
    File /r "${FILES}\${BITS}\Ventrix.lv2"
  !endif
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "Cannot install the ${BITS} plug-ins: a folder could not be made or a file not written."
  ${EndIf}
!macroend

!macro MakeFolder DIR
  ClearErrors
  CreateDirectory "${DIR}"
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "Cannot make the folder ${DIR}."
  ${EndIf}
!macroend

; Removes a set that was installed with the VST 2 folder VSTDIR; the folders
; go too when nothing else is left in them.
!macro RemoveSet VSTDIR COMMON
  Delete "${VSTDIR}\Ventrix.dll"
  RMDir "${VSTDIR}"
  Delete "${COMMON}\CLAP\Ventrix.clap"
  RMDir "${COMMON}\CLAP"
  RMDir /r "${COMMON}\VST3\Ventrix.vst3"
  RMDir "${COMMON}\VST3"
  RMDir /r "${COMMON}\LV2\Ventrix.lv2"
  RMDir "${COMMON}\LV2"
!macroend

; Removes what the last install recorded: its VST 2 folders say which sets.
!macro RemoveRecorded
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Vst2Dir64"
  ${If} $0 != ""
    !insertmacro RemoveSet "$0" "$COMMONFILES64"
  ${EndIf}
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Vst2Dir32"
  ${If} $0 != ""
    !insertmacro RemoveSet "$0" "$COMMONFILES32"
  ${EndIf}
!macroend

; Sections run in script order. First the VST 2 folders are made, so that a
; folder that cannot be stops the install before anything is written; then
; a previous install's files, which may sit in other folders, go.
Section "-Folders"
  Call MakeFolders
  !insertmacro RemoveRecorded
SectionEnd

Section "Plug-ins for 64-bit hosts" SecWin64
  !insertmacro InstallSet "64-bit" "$Vst64" "$COMMONFILES64"
SectionEnd

Section "Plug-ins for 32-bit hosts" SecWin32
  !insertmacro InstallSet "32-bit" "$Vst32" "$COMMONFILES32"
SectionEnd

Section "-Uninstaller"
  SetOutPath "$INSTDIR"
  File "${FILES}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${IfNot} ${SectionIsSelected} ${SecWin64}
    StrCpy $Vst64 ""
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecWin32}
    StrCpy $Vst32 ""
  ${EndIf}
  WriteRegStr HKLM "${SETTINGS_KEY}" "Vst2Dir64" "$Vst64"
  WriteRegStr HKLM "${SETTINGS_KEY}" "Vst2Dir32" "$Vst32"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  StrCpy $0 0
  ${If} ${SectionIsSelected} ${SecWin64}
    SectionGetSize ${SecWin64} $1
    IntOp $0 $0 + $1
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecWin32}
    SectionGetSize ${SecWin32} $1
    IntOp $0 $0 + $1
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecWin64} "Plug-ins for 64-bit hosts: ${FORMATS}."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecWin32} "Plug-ins for 32-bit hosts: ${FORMATS}."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /NAME=FOLDER from the command line ($R0) into VAR. The folder may be
; quoted (/NAME="C:\Some Folder") or the whole option ("/NAME=C:\Some Folder",
; as most shells pass it); FileFunc's GetOptions misses the second. A folder
; that is not a full path stops the install before anything is written.
!macro FolderOption NAME VAR
  StrLen $R3 "/${NAME}="
  StrCpy $R4 0
  StrCpy $R6 0
  ${Do}
    StrCpy $R2 $R0 $R3 $R4
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    ${If} $R2 == "/${NAME}="
      StrCpy $R6 1
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  ${If} $R6 == 1
    ; The value ends at a blank, or at the closing quote of a quoted one.
    StrCpy $R5 " "
    ${If} $R4 > 0
      IntOp $R2 $R4 - 1
      StrCpy $R2 $R0 1 $R2
      ${If} $R2 == '"'
        StrCpy $R5 '"'
      ${EndIf}
    ${EndIf}
    IntOp $R4 $R4 + $R3
    StrCpy $R2 $R0 1 $R4
    ${If} $R2 == '"'
      StrCpy $R5 '"'
      IntOp $R4 $R4 + 1
    ${EndIf}
    StrCpy $R1 ""
    ${Do}
      StrCpy $R2 $R0 1 $R4
      ${If} $R2 == ""
      ${OrIf} $R2 == $R5
        ${Break}
      ${EndIf}
      StrCpy $R1 "$R1$R2"
      IntOp $R4 $R4 + 1
    ${Loop}
    StrCpy $R2 $R1 2 1
    StrCpy $R3 $R1 2
    ${If} $R2 != ":\"
    ${AndIf} $R3 != "\\"
      MessageBox MB_OK|MB_ICONSTOP "/${NAME} needs a full folder path such as C:\VSTPlugins, not '$R1'." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy ${VAR} $R1
  ${EndIf}
!macroend

Function .onInit
  ${If} ${RunningX64}
    ; The uninstall entry in the registry view 64-bit Windows lists first.
    SetRegView 64
  ${Else}
    ; No 64-bit hosts on 32-bit Windows.
    !insertmacro UnselectSection ${SecWin64}
    SectionSetText ${SecWin64} ""
  ${EndIf}
  StrCpy $Vst64 "$PROGRAMFILES64\VSTPlugins"
  StrCpy $Vst32 "$PROGRAMFILES32\VSTPlugins"
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Vst2Dir64"
  ${If} $0 != ""
    StrCpy $Vst64 $0
  ${EndIf}
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Vst2Dir32"
  ${If} $0 != ""
    StrCpy $Vst32 $0
  ${EndIf}
  ${GetParameters} $R0
  !insertmacro FolderOption VST64 $Vst64
  !insertmacro FolderOption VST32 $Vst32
FunctionEnd

Function MakeFolders
  ${IfNot} ${SectionIsSelected} ${SecWin64}
  ${AndIfNot} ${SectionIsSelected} ${SecWin32}
    SetErrorLevel 2
    Abort "Choose the plug-ins for 64-bit hosts, for 32-bit hosts or both."
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecWin64}
    !insertmacro MakeFolder $Vst64
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecWin32}
    !insertmacro MakeFolder $Vst32
  ${EndIf}
FunctionEnd

Function SkipUnless64
  ${IfNot} ${SectionIsSelected} ${SecWin64}
    Abort
  ${EndIf}
FunctionEnd

Function SkipUnless32
  ${IfNot} ${SectionIsSelected} ${SecWin32}
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro RemoveRecorded
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\${PUBLISHER}"
SectionEnd
