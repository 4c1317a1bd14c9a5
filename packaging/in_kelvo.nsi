; Installer of the Windows plug-in: puts in_kelvo.dll into the Plugins folder of the player
; and an uninstaller beside it. Built by the mingw32 build's target kelvo_installer:
;   makensis -DVERSION=1.1.0 -DPLUGIN=path/in_kelvo.dll -DOUTFILE=setup.exe in_kelvo.nsi
; Silent use: setup.exe /S [/D=C:\path\to\player] and Uninstall-in_kelvo.exe /S.
;
; Where the player is: the plug-in document names only the Plugins subfolder of the
; player's folder, no registry entry. The player's installer registers itself under the
; usual uninstall key, HKLM\...\Uninstall\Winamp, whose UninstallString is the uninstaller
; inside the player's folder (InstallDirRegKey takes the folder of a path ending in .exe,
; quoted or not); it is what every installer of a plug-in for it reads, and it is there for
; every user. Failing that, the player's own key HKCU\Software\Winamp (its default value
; is the folder), then the default folder. /D= or the directory page overrides them.

Unicode true
!ifndef VERSION | PLUGIN | OUTFILE
  !error "define VERSION, PLUGIN and OUTFILE (see the head of this file)"
!endif

!define HOST_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp"
!define HOST_KEY "Software\Winamp"
!define OWN_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\in_kelvo"
!define UNINSTALLER "Uninstall-in_kelvo.exe"

Name "in_kelvo ${VERSION}"
OutFile "${OUTFILE}"
; The player's folder is usually under Program Files.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDirRegKey HKLM "${HOST_UNINSTALL_KEY}" "UninstallString"
DirText "Setup puts the in_kelvo input plug-in into the Plugins folder of the player. Choose \
the folder the player is installed in."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; Empty: neither /D= nor the uninstall key gave the folder.
  StrCmp $INSTDIR "" 0 done
  ReadRegStr $INSTDIR HKCU "${HOST_KEY}" ""
  StrCmp $INSTDIR "" 0 done
  StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
done:
FunctionEnd

Section "in_kelvo"
  SetOutPath "$INSTDIR\Plugins"
  File "/oname=in_kelvo.dll" "${PLUGIN}"
  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"
  WriteRegStr HKLM "${OWN_UNINSTALL_KEY}" "DisplayName" "in_kelvo ${VERSION} (input plug-in)"
  WriteRegStr HKLM "${OWN_UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${OWN_UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\Plugins\${UNINSTALLER}"'
  WriteRegStr HKLM "${OWN_UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\Plugins\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${OWN_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${OWN_UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller runs in the Plugins folder ($INSTDIR here): it removes only what the
; installer put there, and the Plugins folder only if that leaves it empty.
Section "Uninstall"
  Delete "$INSTDIR\in_kelvo.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${OWN_UNINSTALL_KEY}"
SectionEnd
