@echo off
rem What install.cmd and uninstall.cmd share, one subroutine per label:
rem   call .\tacemo-common.cmd :LABEL
rem from the scripts' folder (a relative name, since a path in the arguments
rem of "call" would be expanded a second time). Runs in the caller's
rem environment: TACEMO_SCRIPT and TACEMO_TASK name the caller and its work,
rem and what a subroutine sets (TACEMO_EXIT, TACEMO_WINDOWS, TACEMO_REGSVR_*,
rem TACEMO_VIEW_*) stays set for it.
if "%~1"=="" goto :usage
goto %~1

:usage
echo tacemo-common.cmd holds what install.cmd and uninstall.cmd share: run one of those.
exit /b 1

:require_admin
rem "net session" fails without administrator rights, but also when the Server
rem service is off; fltmc needs the same rights and is the second opinion.
"%SystemRoot%\System32\net.exe" session >nul 2>&1
if not errorlevel 1 exit /b 0
"%SystemRoot%\System32\fltmc.exe" >nul 2>&1
if not errorlevel 1 exit /b 0
echo %TACEMO_SCRIPT% needs administrator rights to %TACEMO_TASK%.
echo Right-click %TACEMO_SCRIPT% and choose "Run as administrator", or run it from a
echo command prompt opened with "Run as administrator". Nothing was changed.
set "TACEMO_EXIT=5"
exit /b 1

:detect_windows
rem A 32-bit cmd on 64-bit Windows sees x86 here and the real architecture in
rem PROCESSOR_ARCHITEW6432; its System32 is redirected to SysWOW64, so it
rem reaches the 64-bit regsvr32 through Sysnative. reg.exe takes the view of
rem each architecture's registration explicitly.
set "TACEMO_ARCH=%PROCESSOR_ARCHITECTURE%"
if defined PROCESSOR_ARCHITEW6432 set "TACEMO_ARCH=%PROCESSOR_ARCHITEW6432%"
if /i "%TACEMO_ARCH%"=="AMD64" goto :windows64
if /i "%TACEMO_ARCH%"=="x86" goto :windows32
echo Velostra Tacemo is for x64 and x86 Windows; this is "%TACEMO_ARCH%". Nothing was changed.
exit /b 1
:windows64
set "TACEMO_WINDOWS=64"
set "TACEMO_REGSVR_x64=%SystemRoot%\System32\regsvr32.exe"
if defined PROCESSOR_ARCHITEW6432 set "TACEMO_REGSVR_x64=%SystemRoot%\Sysnative\regsvr32.exe"
set "TACEMO_REGSVR_x86=%SystemRoot%\SysWOW64\regsvr32.exe"
set "TACEMO_VIEW_x64=/reg:64"
set "TACEMO_VIEW_x86=/reg:32"
exit /b 0
:windows32
set "TACEMO_WINDOWS=32"
set "TACEMO_REGSVR_x86=%SystemRoot%\System32\regsvr32.exe"
set "TACEMO_VIEW_x86="
exit /b 0

:pause_if_opened_from_explorer
rem A double click (or "Run as administrator") starts cmd /c ""...\install.cmd" "
rem and closes the window at the end: keep it open so the result can be read.
rem A cmd without CMDCMDLINE (Wine's) gives nothing to go by: no pause.
setlocal EnableDelayedExpansion
set "TACEMO_LINE=!CMDCMDLINE!"
if not defined TACEMO_LINE exit /b 0
set "TACEMO_REST=!TACEMO_LINE:/c ""=!"
if "!TACEMO_REST!"=="!TACEMO_LINE!" exit /b 0
echo.
pause
exit /b 0
