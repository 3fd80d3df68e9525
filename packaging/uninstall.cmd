@echo off
rem Removes Velostra Tacemo @TACEMO_VERSION@: unregisters x64\Tacemo.ax and
rem x86\Tacemo.ax of the folder this script lies in, then removes whatever is
rem left of the filter's registration in each registry view (also when the
rem modules were moved or deleted). Each module's stand-in is turned off
rem first (nothing to do when it is off), putting back what it replaced.
rem Nothing installed is not an error. Needs administrator rights. Exit codes:
rem 0 removed, 1 a registration is left, 3 a stand-in could not be turned off
rem (that filter then stays registered), 5 no administrator rights.
setlocal EnableExtensions DisableDelayedExpansion

set "TACEMO_HERE=%~dp0"
set "TACEMO_SYS=%SystemRoot%\System32"
set "TACEMO_SCRIPT=uninstall.cmd"
set "TACEMO_TASK=remove the filter"
set "TACEMO_CLSID={5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}"
rem The module's own unregistration removes all it wrote. For what a moved or
rem deleted module leaves behind, these keys are deleted by name: its server
rem key, its filter mapper entries (the DirectShow filters' category and the
rem audio renderers', named by CLSID or by the friendly name), the mapper's
rem own key, and the interfaces of include\tacemo\tacemo.h. No key has a
rem percent sign (call passes them on).
set "TACEMO_MAPPER_KEY=HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\%TACEMO_CLSID%"
set "TACEMO_OUTPUTS_KEY=HKCR\CLSID\{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\Instance"
set TACEMO_KEYS="HKCR\CLSID\%TACEMO_CLSID%" "%TACEMO_MAPPER_KEY%" "HKCR\Filter\%TACEMO_CLSID%"
set TACEMO_KEYS=%TACEMO_KEYS% "%TACEMO_OUTPUTS_KEY%\%TACEMO_CLSID%" "%TACEMO_OUTPUTS_KEY%\Velostra Tacemo"
set TACEMO_KEYS=%TACEMO_KEYS% "HKCR\Interface\{819E6C05-09A9-4B4B-8679-826F47452B6A}"
set TACEMO_KEYS=%TACEMO_KEYS% "HKCR\Interface\{FB6D52C1-57C1-4129-A7C9-2917A31BED86}"
set TACEMO_KEYS=%TACEMO_KEYS% "HKCR\Interface\{66F705DF-9954-4608-9305-65DBB4667336}"
set TACEMO_KEYS=%TACEMO_KEYS% "HKCR\Interface\{F0FB6574-3A1D-4004-85E3-F86B41357D9A}"
set "TACEMO_EXIT=1"

rem The subroutines both scripts need are in tacemo-common.cmd, called by a
rem relative name from this folder; popd gives the caller's folder back.
pushd "%TACEMO_HERE%"
if not exist ".\tacemo-common.cmd" goto :incomplete
call .\tacemo-common.cmd :require_admin
if errorlevel 1 goto :finish
call .\tacemo-common.cmd :detect_windows
if errorlevel 1 goto :finish

echo Removing Velostra Tacemo
set "TACEMO_FAILED="
set "TACEMO_STANDIN_FAILED="
if "%TACEMO_WINDOWS%"=="32" goto :remove32
call :unregister x64
if errorlevel 3 set "TACEMO_STANDIN_FAILED=1"
if errorlevel 1 set "TACEMO_FAILED=1"
:remove32
call :unregister x86
if errorlevel 3 set "TACEMO_STANDIN_FAILED=1"
if errorlevel 1 set "TACEMO_FAILED=1"
echo.
if defined TACEMO_STANDIN_FAILED goto :standin_failed
if defined TACEMO_FAILED goto :failed
echo Velostra Tacemo is not installed any more.
set "TACEMO_EXIT=0"
goto :finish

:failed
echo Removal failed: some of Velostra Tacemo's registration is still there.
goto :finish

:standin_failed
echo Removal failed: a stand-in is still on, and its filter stays registered.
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
if not exist "%TACEMO_MODULE%" goto :unregister_keys
rem Off before the class goes, so that no TreatAs names a class that is gone.
"%TACEMO_REGSVR%" /u /s /n /i:standin "%TACEMO_MODULE%"
set "TACEMO_RESULT=%ERRORLEVEL%"
if "%TACEMO_RESULT%"=="0" goto :unregister_module
echo error: turning the stand-in off failed for %TACEMO_BITS%-bit programs (regsvr32 exit code %TACEMO_RESULT%).
if "%TACEMO_RESULT%"=="5" echo The module could not write the stand-in's keys: check the administrator rights.
exit /b 3
:unregister_module
"%TACEMO_REGSVR%" /u /s "%TACEMO_MODULE%"
:unregister_keys
for %%K in (%TACEMO_KEYS%) do call :delete_key %%K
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
set "TACEMO_LEFT="
for %%K in (%TACEMO_KEYS%) do (
  "%TACEMO_SYS%\reg.exe" query %%K %TACEMO_VIEW% >nul 2>&1
  if not errorlevel 1 set "TACEMO_LEFT=1"
)
if defined TACEMO_LEFT exit /b 0
exit /b 1

:delete_key
rem %1 is a quoted key without percent signs (call passes it on).
"%TACEMO_SYS%\reg.exe" query "%~1" %TACEMO_VIEW% >nul 2>&1
if errorlevel 1 exit /b 0
"%TACEMO_SYS%\reg.exe" delete "%~1" %TACEMO_VIEW% /f >nul 2>&1
exit /b 0
