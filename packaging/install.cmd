@echo off
rem Registers Velostra Tacemo @TACEMO_VERSION@ from the folder this script lies in:
rem x64\Tacemo.ax with the 64-bit regsvr32 and x86\Tacemo.ax with the 32-bit one;
rem with /standin, then turns each one's stand-in on. Needs administrator rights.
rem Paths are expanded only inside quotes and never passed as arguments of
rem "call", so any folder name works. Exit codes: 0 installed, 1 a registration
rem failed, 2 a usage error, 3 the stand-in could not be turned on, 5 no
rem administrator rights; on a failure nothing stays registered or on.
setlocal EnableExtensions DisableDelayedExpansion

set "TACEMO_HERE=%~dp0"
set "TACEMO_SCRIPT=install.cmd"
set "TACEMO_TASK=register the filter"
set "TACEMO_EXIT=1"
set "TACEMO_STANDIN="

:parse
if "%~1"=="" goto :parsed
if /i "%~1"=="/standin" goto :option_standin
if "%~1"=="/?" goto :usage
if /i "%~1"=="/help" goto :usage
echo error: install.cmd takes no option %1.
call :usage_text
exit /b 2
:option_standin
set "TACEMO_STANDIN=1"
shift
goto :parse
:usage
call :usage_text
exit /b 0
:parsed

rem The subroutines both scripts need are in tacemo-common.cmd, called by a
rem relative name from this folder; popd gives the caller's folder back.
pushd "%TACEMO_HERE%"
if not exist ".\tacemo-common.cmd" goto :incomplete
call .\tacemo-common.cmd :require_admin
if errorlevel 1 goto :finish
call .\tacemo-common.cmd :detect_windows
if errorlevel 1 goto :finish

echo Installing Velostra Tacemo @TACEMO_VERSION@ from "%TACEMO_HERE%"
if "%TACEMO_WINDOWS%"=="32" goto :install32

call :register x64
if errorlevel 1 goto :failed
call :register x86
if errorlevel 1 goto :rollback
if not defined TACEMO_STANDIN goto :installed64
call :standin x64
if errorlevel 1 goto :standin_failed
call :standin x86
if errorlevel 1 goto :standin_failed
:installed64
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
if not defined TACEMO_STANDIN goto :installed32
call :standin x86
if errorlevel 1 goto :standin_failed
:installed32
echo.
echo Velostra Tacemo is installed for 32-bit programs.
echo To check it, play a WAV file with the player from this folder:
echo   x86\tacemo-play.exe some.wav

:installed
if defined TACEMO_STANDIN echo Programs that ask for the platform's audio renderers get Velostra Tacemo Stand-in.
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

:standin_failed
rem Unregistering turns a stand-in off first, putting back what it replaced:
rem neither the stand-in nor the registration stays half done.
if "%TACEMO_WINDOWS%"=="64" "%TACEMO_REGSVR_x64%" /u /s "%TACEMO_HERE%x64\Tacemo.ax"
"%TACEMO_REGSVR_x86%" /u /s "%TACEMO_HERE%x86\Tacemo.ax"
echo The stand-in and the registration were taken back.
echo.
echo Installation failed: Velostra Tacemo is not installed.
set "TACEMO_EXIT=3"
goto :finish

:incomplete
echo error: tacemo-common.cmd is missing beside %TACEMO_SCRIPT%.
echo Unpack the whole zip file and run %TACEMO_SCRIPT% from the unpacked folder.
popd
exit /b 1

:finish
call .\tacemo-common.cmd :pause_if_opened_from_explorer
popd
exit /b %TACEMO_EXIT%

rem ---------------------------------------------------------------------------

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

:standin
rem %1 is x64 or x86: turns that registered module's stand-in on, which saves
rem what it replaces and takes back its own writes when one fails.
set "TACEMO_BITS=32"
set "TACEMO_REGSVR=%TACEMO_REGSVR_x86%"
if "%~1"=="x64" set "TACEMO_BITS=64"
if "%~1"=="x64" set "TACEMO_REGSVR=%TACEMO_REGSVR_x64%"
set "TACEMO_MODULE=%TACEMO_HERE%%~1\Tacemo.ax"
"%TACEMO_REGSVR%" /s /n /i:standin "%TACEMO_MODULE%"
set "TACEMO_RESULT=%ERRORLEVEL%"
if "%TACEMO_RESULT%"=="0" goto :standin_done
echo error: turning the stand-in on failed for %TACEMO_BITS%-bit programs (regsvr32 exit code %TACEMO_RESULT%).
if "%TACEMO_RESULT%"=="5" echo The module could not write the stand-in's keys: check the administrator rights.
exit /b 1
:standin_done
echo Turned the stand-in on for %TACEMO_BITS%-bit programs.
exit /b 0

:usage_text
echo Usage: install.cmd [/standin]
echo Registers Velostra Tacemo from this folder, for 64-bit and 32-bit programs
echo (run it as administrator).
echo   /standin  also turn Velostra Tacemo Stand-in on: programs that create the
echo             platform's audio renderers (DirectSound Renderer, Audio Renderer) or
echo             look up "Default DirectSound Device" get the silent filter instead.
echo             uninstall.cmd turns it off and puts back what was there.
exit /b 0
