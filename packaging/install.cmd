@echo off
rem Registers Velostra Tacemo @TACEMO_VERSION@ from the folder this script lies in:
rem x64\Tacemo.ax with the 64-bit regsvr32 and x86\Tacemo.ax with the 32-bit one.
rem Needs administrator rights. Paths are expanded only inside quotes and never
rem passed as arguments of "call", so any folder name works.
setlocal EnableExtensions DisableDelayedExpansion

set "TACEMO_HERE=%~dp0"
set "TACEMO_SYS=%SystemRoot%\System32"
set "TACEMO_EXIT=1"

call :require_admin
if errorlevel 1 goto :finish
call :detect_windows
if errorlevel 1 goto :finish

echo Installing Velostra Tacemo @TACEMO_VERSION@ from "%TACEMO_HERE%"
if "%TACEMO_WINDOWS%"=="32" goto :install32

call :register x64
if errorlevel 1 goto :failed
call :register x86
if errorlevel 1 goto :rollback
echo.
echo Velostra Tacemo is installed for 64-bit and 32-bit programs.
echo To check it, play a WAV file with each player from this folder:
echo   x64\tacemo-play.exe some.wav
echo   x86\tacemo-play.exe some.wav
goto :installed

:install32
echo This is 32-bit Windows: only the 32-bit filter (x86\Tacemo.ax) is installed.
call :register x86
if errorlevel 1 goto :failed
echo.
echo Velostra Tacemo is installed for 32-bit programs.
echo To check it, play a WAV file with the player from this folder:
echo   x86\tacemo-play.exe some.wav

:installed
echo Windows loads it from this folder: keep the folder where it is.
echo To remove it, run uninstall.cmd from this folder.
set "TACEMO_EXIT=0"
goto :finish

:rollback
rem Nothing stays half installed: the 64-bit registration is taken back.
"%TACEMO_REGSVR_x64%" /u /s "%TACEMO_HERE%x64\Tacemo.ax"
echo The 64-bit registration was taken back.

:failed
echo.
echo Installation failed: Velostra Tacemo is not installed.
goto :finish

:finish
call :pause_if_opened_from_explorer
exit /b %TACEMO_EXIT%

rem ---------------------------------------------------------------------------

:require_admin
rem "net session" fails without administrator rights, but also when the Server
rem service is off; fltmc needs the same rights and is the second opinion.
"%TACEMO_SYS%\net.exe" session >nul 2>&1
if not errorlevel 1 exit /b 0
"%TACEMO_SYS%\fltmc.exe" >nul 2>&1
if not errorlevel 1 exit /b 0
echo install.cmd needs administrator rights to register the filter.
echo Right-click install.cmd and choose "Run as administrator", or run it from a
echo command prompt opened with "Run as administrator". Nothing was changed.
set "TACEMO_EXIT=5"
exit /b 1

:detect_windows
rem A 32-bit cmd on 64-bit Windows sees x86 here and the real architecture in
rem PROCESSOR_ARCHITEW6432; its System32 is redirected to SysWOW64, so it
rem reaches the 64-bit regsvr32 through Sysnative.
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
exit /b 0
:windows32
set "TACEMO_WINDOWS=32"
set "TACEMO_REGSVR_x86=%SystemRoot%\System32\regsvr32.exe"
exit /b 0

:register
rem %1 is x64 or x86: registers that folder's Tacemo.ax.
set "TACEMO_BITS=32"
set "TACEMO_REGSVR=%TACEMO_REGSVR_x86%"
if "%~1"=="x64" set "TACEMO_BITS=64"
if "%~1"=="x64" set "TACEMO_REGSVR=%TACEMO_REGSVR_x64%"
set "TACEMO_MODULE=%TACEMO_HERE%%~1\Tacemo.ax"
if exist "%TACEMO_MODULE%" goto :register_found
echo error: the %TACEMO_BITS%-bit filter is missing: "%TACEMO_MODULE%"
echo Unpack the whole zip file and run install.cmd from the unpacked folder.
exit /b 1
:register_found
"%TACEMO_REGSVR%" /s "%TACEMO_MODULE%"
set "TACEMO_RESULT=%ERRORLEVEL%"
if "%TACEMO_RESULT%"=="0" goto :register_done
echo error: registering the %TACEMO_BITS%-bit filter failed (regsvr32 exit code %TACEMO_RESULT%).
if "%TACEMO_RESULT%"=="3" echo The module could not be loaded: it is damaged, blocked or not for this architecture.
if "%TACEMO_RESULT%"=="5" echo The module could not write its registration: check the administrator rights.
echo Module: "%TACEMO_MODULE%"
exit /b 1
:register_done
echo Registered the %TACEMO_BITS%-bit filter: "%TACEMO_MODULE%"
exit /b 0

:pause_if_opened_from_explorer
rem A double click (or "Run as administrator") starts cmd /c ""...install.cmd" "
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
