#!/bin/bash
# Lays out a sample broken installation of the suite in a Wine prefix and
# registers Wexo.dll as a service of Wine's svchost.
#   sample-install.sh PREFIX BUILD_DIR
# The main record is damaged (no install directory, an old virus-definition
# time), the tray program is missing and its staged copies lie beside their
# final names; the stand-in report libraries record what they receive.
set -euo pipefail
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
BUILD="$2"
C="$WINEPREFIX/drive_c"
VERSION=3.0.0.3971
INSTALL_DIR='C:\Program Files\Talvo\Orvane3.0\Orvane'
PROGRAM="$C/Program Files/Talvo/Orvane3.0/Orvane/$VERSION"
# %ALLUSERSPROFILE% is C:\ProgramData for Wine's user processes but
# C:\users\Public for its service processes: lay the library out in both.
REPORTS_USER="$C/ProgramData/Talvo/Orvane/$VERSION"
REPORTS_SERVICE="$C/users/Public/Talvo/Orvane/$VERSION"
IDLE="$BUILD/tests/wexo_idle.exe"

reg() { wine reg add "$@" /f >/dev/null; }

# Installation record: the backup is whole, the main record damaged.
BACKUP='HKLM\Software\TalvoBack\Orvane1'
MAIN='HKLM\Software\Talvo\Orvane'
reg "$BACKUP" /v InstallDir /d "$INSTALL_DIR"
reg "$BACKUP" /v Version /d "$VERSION"
reg "$BACKUP" /v INSTLANG /d 2052
reg "$BACKUP" /v InstallDate /d 2015-01-06
reg "$BACKUP" /v SupplyID /d 1001
reg "$BACKUP" /v VirusTime /d 2015-01-06
reg "$MAIN" /v Version /d "$VERSION"
reg "$MAIN" /v VirusTime /d 2014-12-31

# The versioned program directory with the ten staged entries.
rm -rf "$PROGRAM" "$REPORTS_USER" "$REPORTS_SERVICE"
mkdir -p "$PROGRAM"/{KRSysFixer,Skins/Default,plugins/qlmmainframeplugins,drivers,qlmantivirus1}
cp "$IDLE" "$PROGRAM/Orvane1.exe"
cp "$IDLE" "$PROGRAM/OrvaneTray1.exe"
cp "$IDLE" "$PROGRAM/OrvaneSvc1.exe"
cp "$IDLE" "$PROGRAM/QLASoftmgr1.exe"
cp "$IDLE" "$PROGRAM/QLAFileHelper1.exe"
echo config > "$PROGRAM/KRSysFixer/SysFixerConfig1.dat"
echo signatures > "$PROGRAM/qlmantivirus1/main.db"
echo skin > "$PROGRAM/Skins/Default/QLVX1.rdb"
echo plugin > "$PROGRAM/plugins/qlmmainframeplugins/QLMSafePlugin1.dll"
echo driver > "$PROGRAM/drivers/ql00021.sys"
for lib in "$BUILD"/tests/QLLogicUtils.dll; do
    [ -f "$lib" ] && cp "$lib" "$PROGRAM/"
done

# The online report library under the all-users profile.
for dir in "$REPORTS_USER" "$REPORTS_SERVICE"; do
    mkdir -p "$dir"
    cp "$BUILD/tests/QLVXZipRpt.dll" "$dir/"
done

# The user's shell: a stand-in explorer.exe that has started a program.
SHELL_DIR="$C/users/Public/shell"
mkdir -p "$SHELL_DIR"
cp "$IDLE" "$SHELL_DIR/explorer.exe"
cp "$IDLE" "$SHELL_DIR/notepad.exe"
printf 'C:\\users\\Public\\shell\\notepad.exe' > "$SHELL_DIR/explorer.exe.child"

# The service, hosted by svchost in its own group. The library lies outside
# system32, where a 64-bit Windows would redirect a 32-bit host.
mkdir -p "$C/Wexo"
cp "$BUILD/bin/Wexo.dll" "$C/Wexo/"
SERVICE='HKLM\System\CurrentControlSet\Services\WexoRepair'
reg "$SERVICE" /v Type /t REG_DWORD /d 32
reg "$SERVICE" /v Start /t REG_DWORD /d 3
reg "$SERVICE" /v ErrorControl /t REG_DWORD /d 1
reg "$SERVICE" /v ImagePath /t REG_EXPAND_SZ /d 'C:\windows\system32\svchost.exe -k WexoGroup'
reg "$SERVICE" /v ObjectName /d LocalSystem
reg "$SERVICE" /v DisplayName /d "Orvane installation repair"
reg "$SERVICE\\Parameters" /v ServiceDll /t REG_EXPAND_SZ /d 'C:\Wexo\Wexo.dll'
reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Svchost' /v WexoGroup /t REG_MULTI_SZ /d WexoRepair
