; The per-user Windows installer of ORVANTE: no administrator rights, into the user's programs
; folder, with a Start-menu shortcut and an entry in the list of installed programs.
;
; Every value comes from the build (packaging/windows/make_packages.py passes them as -D defines):
;   PRODUCT_NAME VERSION PUBLISHER DESCRIPTION IDENTIFIER EXE_NAME EXE_FILE LOADER_FILE ICON_FILE
;   OUT_FILE, and with a certificate SIGN_UNINSTALLER and SIGN_INSTALLER (commands, %1 the file)
; Built with makensis -INPUTCHARSET UTF8 (the texts are Spanish, as the program's own are).
;
; Command line of the installer:   /S silent, /D=FOLDER another folder for a first installation.
; Command line of the uninstaller: /S silent, /REMOVEPROFILE also deletes the web view's data
;                                  (LOCALAPPDATA\IDENTIFIER); the downloads are never touched.
; In silent mode the notices that a dialog would show go to standard error, in UTF-8.
; Exit status: 0 done, 1 cancelled by the user, 2 stopped (the program is open, or an older
; Windows).

!macro ORVANTE_REQUIRE define
  !ifndef ${define}
    !error "${define} is not defined: build the installer through the package_windows target"
  !endif
!macroend
!insertmacro ORVANTE_REQUIRE PRODUCT_NAME
!insertmacro ORVANTE_REQUIRE VERSION
!insertmacro ORVANTE_REQUIRE PUBLISHER
!insertmacro ORVANTE_REQUIRE DESCRIPTION
!insertmacro ORVANTE_REQUIRE IDENTIFIER
!insertmacro ORVANTE_REQUIRE EXE_NAME
!insertmacro ORVANTE_REQUIRE EXE_FILE
!insertmacro ORVANTE_REQUIRE LOADER_FILE
!insertmacro ORVANTE_REQUIRE ICON_FILE
!insertmacro ORVANTE_REQUIRE OUT_FILE
!if "${IDENTIFIER}" == ""
  !error "IDENTIFIER is empty: it names the web view's data folder the uninstaller may delete"
!endif

Unicode true
Target amd64-unicode
; Signed in the build: the uninstaller before it is stored in the installer, so the copy the
; installer writes carries its signature, and the installer once it is complete.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize `${SIGN_UNINSTALLER}` = 0
!endif
!ifdef SIGN_INSTALLER
  !finalize `${SIGN_INSTALLER}` = 0
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"
; The Evergreen WebView2 Runtime's client key: per-machine (its 32-bit registry view on 64-bit
; Windows) and per-user installations write the version as "pv".
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT_NAME}"
Caption "Instalación de ${PRODUCT_NAME} ${VERSION}"
UninstallCaption "Desinstalación de ${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
BrandingText "${DESCRIPTION} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

; The program names no copyright holder, so neither does its installer.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalación de ${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include nsDialogs.nsh

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING

Var Upgrade            ; 1 when an earlier installation is updated in its own folder
Var WebView2Missing    ; 1 when neither registry key names an installed runtime
Var RemoveProfile      ; 1 when the uninstaller deletes the web view's data too
Var ProfileCheckbox

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${PRODUCT_NAME}"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW HideRunWithoutWebView2
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.ProfilePage un.ProfilePageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

; Writes the text on the stack, and a line end, to standard error: where a silent run is
; scripted, that is where its notices can be read. Nothing happens without a standard error.
!macro ORVANTE_STDERR_FUNCTION prefix
Function ${prefix}WriteStdErr
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $0 "$0$\r$\n"
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${If} $1 P<> 0
  ${AndIf} $1 P<> -1
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
    ${If} $2 > 1
      System::Alloc $2
      Pop $3
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0) i .r2'
      IntOp $2 $2 - 1 ; without the terminating NUL
      System::Call 'kernel32::WriteFile(p r1, p r3, i r2, *i 0, p 0)'
      System::Free $3
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro ORVANTE_STDERR_FUNCTION ""
!insertmacro ORVANTE_STDERR_FUNCTION "un."

; A running copy keeps the program file open without write sharing, so it cannot be replaced or
; deleted. Ask the user to close it; a silent run stops at once, changing nothing.
!macro ORVANTE_CLOSED_FUNCTION prefix action
Function ${prefix}EnsureProgramClosed
  Push $0
  retry:
  IfFileExists "$INSTDIR\${EXE_NAME}" 0 closed
  ClearErrors
  FileOpen $0 "$INSTDIR\${EXE_NAME}" a
  IfErrors open
  FileClose $0
  Goto closed
  open:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} está abierto. Cierre todas sus \
    ventanas y pulse Reintentar, o pulse Cancelar para salir sin cambiar nada." \
    /SD IDCANCEL IDRETRY retry
  ${If} ${Silent}
    Push "${PRODUCT_NAME} está abierto: ciérrelo y vuelva a ${action}; no se ha cambiado nada."
    Call ${prefix}WriteStdErr
  ${EndIf}
  SetErrorLevel 2
  Quit
  closed:
  Pop $0
FunctionEnd
!macroend
!insertmacro ORVANTE_CLOSED_FUNCTION "" "ejecutar el instalador"
!insertmacro ORVANTE_CLOSED_FUNCTION "un." "ejecutar el desinstalador"

; Sets $WebView2Missing: a runtime is there when either key holds a version other than 0.0.0.0.
Function CheckWebView2
  Push $0
  StrCpy $WebView2Missing 1
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2Missing 0
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2Missing 0
  ${EndIf}
  Pop $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} 14393
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} necesita Windows 10 (versión 1607) o posterior." \
      /SD IDOK
    ${IfThen} ${Silent} ${|} Push "${PRODUCT_NAME} necesita Windows 10 (versión 1607) o posterior." ${|}
    ${IfThen} ${Silent} ${|} Call WriteStdErr ${|}
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; An earlier installation is updated where it is, whatever folder was asked for: two copies
  ; would share one entry in the list of installed programs.
  StrCpy $Upgrade 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${EXE_NAME}"
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${IfThen} $Upgrade == 1 ${|} Abort ${|}
FunctionEnd

Function HideRunWithoutWebView2
  ${If} $WebView2Missing == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}" SectionProgram
  SectionIn RO
  Call EnsureProgramClosed
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${EXE_NAME}" "${EXE_FILE}"
  File "${LOADER_FILE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" \
    "$INSTDIR\${EXE_NAME}" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  SectionGetSize ${SectionProgram} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Without the runtime the program cannot open, but it is installed all the same: installing
  ; the runtime later is enough, and a silent run must not wait for anyone.
  Call CheckWebView2
  ${If} $WebView2Missing == 1
    DetailPrint "Microsoft Edge WebView2 Runtime no está instalado."
    ${If} ${Silent}
      Push "${PRODUCT_NAME} se ha instalado, pero Microsoft Edge WebView2 Runtime no está \
        instalado en este equipo y ${PRODUCT_NAME} no se abrirá sin él: descárguelo gratis en \
        ${WEBVIEW2_PAGE}"
      Call WriteStdErr
    ${Else}
      MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT_NAME} necesita Microsoft Edge WebView2 \
        Runtime, que no está instalado en este equipo (Windows 11 ya lo incluye).$\r$\n$\r$\n\
        ${PRODUCT_NAME} se ha instalado, pero no se abrirá hasta que lo instale. Puede \
        descargarlo gratis en:$\r$\n${WEBVIEW2_PAGE}$\r$\n$\r$\n¿Desea abrir esa página \
        ahora?" /SD IDNO IDNO +2
      ExecShell "open" "${WEBVIEW2_PAGE}"
    ${EndIf}
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveProfile 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEPROFILE" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveProfile 1
  ${EndIf}
FunctionEnd

Function un.ProfilePage
  !insertmacro MUI_HEADER_TEXT "Datos de ${PRODUCT_NAME}" \
    "Elija si se borran también los datos que ${PRODUCT_NAME} guarda en este equipo."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "La sesión iniciada, las cookies y la caché de ${PRODUCT_NAME} \
    están en $LOCALAPPDATA\${IDENTIFIER}. Si los conserva, volverá a encontrarlos al instalar \
    ${PRODUCT_NAME} de nuevo. Los archivos descargados no se borran nunca."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Borrar también los datos de ${PRODUCT_NAME}"
  Pop $ProfileCheckbox
  ${If} $RemoveProfile == 1
    ${NSD_Check} $ProfileCheckbox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.ProfilePageLeave
  ${NSD_GetState} $ProfileCheckbox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveProfile 1
  ${Else}
    StrCpy $RemoveProfile 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.EnsureProgramClosed
  ; Only the files this installer put there: the folder may have been chosen by the user.
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} $RemoveProfile == 1
  ${AndIf} $LOCALAPPDATA != ""
    ClearErrors
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    ; The web view's own processes can hold its files for a moment after the program closes.
    ${If} ${Errors}
    ${OrIf} ${FileExists} "$LOCALAPPDATA\${IDENTIFIER}\*.*"
      MessageBox MB_OK|MB_ICONEXCLAMATION "No se pudieron borrar todos los datos de \
        ${PRODUCT_NAME}: lo que queda está en $LOCALAPPDATA\${IDENTIFIER}." /SD IDOK
      ${IfThen} ${Silent} ${|} Push "No se pudieron borrar todos los datos de ${PRODUCT_NAME}: \
        lo que queda está en $LOCALAPPDATA\${IDENTIFIER}." ${|}
      ${IfThen} ${Silent} ${|} Call un.WriteStdErr ${|}
    ${EndIf}
  ${EndIf}
SectionEnd
