@echo off
rem Removes Velostra Tacemo @TACEMO_VERSION@: unregisters x64\Tacemo.ax and
rem x86\Tacemo.ax of the folder this script lies in, then removes whatever is
rem left of the filter's registration in each registry view (also when the
rem modules were moved or deleted). Nothing installed is not an error.
rem Needs administrator rights.
setlocal EnableExtensions DisableDelayedExpansion

set "TACEMO_HERE=%~dp0"
set "TACEMO_SYS=%SystemRoot%\System32"
set "TACEMO_CLSID={5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}"
rem The filter mapper keeps DirectShow filters under this category's Instance key.
set "TACEMO_MAPPER_KEY=HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\%TACEMO_CLSID%"
set "TACEMO_EXIT=1"

call :require_admin
if errorlevel 1 goto :finish
call :detect_windows
if errorlevel 1 goto :finish

echo Removing Velostra Tacemo
set "TACEMO_FAILED="
if "%TACEMO_WINDOWS%"=="32" goto :remove32
call :unregister x64
if errorlevel 1 set "TACEMO_FAILED=1"
:remove32
call :unregister x86
if errorlevel 1 set "TACEMO_FAILED=1"
echo.
if defined TACEMO_FAILED goto :failed
echo Velostra Tacemo is not installed any more.
set "TACEMO_EXIT=0"
goto :finish

:failed
echo Removal failed: some of Velostra Tacemo's registration is still there.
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
echo uninstall.cmd needs administrator rights to remove the filter.
echo Right-click uninstall.cmd and choose "Run as administrator", or run it from a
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
set "TACEMO_VIEW_x64=/reg:64"
set "TACEMO_VIEW_x86=/reg:32"
exit /b 0
:windows32
set "TACEMO_WINDOWS=32"
set "TACEMO_REGSVR_x86=%SystemRoot%\System32\regsvr32.exe"
set "TACEMO_VIEW_x86="
exit /b 0

:unregister
rem %1 is x64 or x86. The module's own unregistration comes first; then each
rem key of the filter that is still there is deleted.
set "TACEMO_BITS=32"
set "TACEMO_REGSVR=%TACEMO_REGSVR_x86%"
set "TACEMO_VIEW=%TACEMO_VIEW_x86%"
if "%~1"=="x64" set "TACEMO_BITS=64"
if "%~1"=="x64" set "TACEMO_REGSVR=%TACEMO_REGSVR_x64%"
if "%~1"=="x64" set "TACEMO_VIEW=%TACEMO_VIEW_x64%"
set "TACEMO_MODULE=%TACEMO_HERE%%~1\Tacemo.ax"
call :registered
if errorlevel 1 goto :unregister_absent
if exist "%TACEMO_MODULE%" "%TACEMO_REGSVR%" /u /s "%TACEMO_MODULE%"
call :delete_key "HKCR\CLSID\%TACEMO_CLSID%"
call :delete_key "%TACEMO_MAPPER_KEY%"
call :delete_key "HKCR\Filter\%TACEMO_CLSID%"
call :registered
if errorlevel 1 goto :unregister_done
echo error: the %TACEMO_BITS%-bit filter's registration could not be removed.
exit /b 1
:unregister_done
echo Removed the %TACEMO_BITS%-bit filter.
exit /b 0
:unregister_absent
echo The %TACEMO_BITS%-bit filter was not installed.
exit /b 0

:registered
rem Succeeds while any key of the filter is left in the current view.
"%TACEMO_SYS%\reg.exe" query "HKCR\CLSID\%TACEMO_CLSID%" %TACEMO_VIEW% >nul 2>&1
if not errorlevel 1 exit /b 0
"%TACEMO_SYS%\reg.exe" query "%TACEMO_MAPPER_KEY%" %TACEMO_VIEW% >nul 2>&1
if not errorlevel 1 exit /b 0
"%TACEMO_SYS%\reg.exe" query "HKCR\Filter\%TACEMO_CLSID%" %TACEMO_VIEW% >nul 2>&1
if not errorlevel 1 exit /b 0
exit /b 1

:delete_key
rem %1 is a key without spaces or percent signs (call passes it on).
"%TACEMO_SYS%\reg.exe" query "%~1" %TACEMO_VIEW% >nul 2>&1
if errorlevel 1 exit /b 0
"%TACEMO_SYS%\reg.exe" delete "%~1" %TACEMO_VIEW% /f >nul 2>&1
exit /b 0

:pause_if_opened_from_explorer
rem A double click (or "Run as administrator") starts cmd /c ""...uninstall.cmd" "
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
