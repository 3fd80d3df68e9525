#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// Turns a filter on and off as the stand-in for the platform's own classes,
// per machine or for the calling user, in the registry view of the calling
// process's bitness: a TreatAs under each platform class id
// (Software\Classes\CLSID\{X}\TreatAs of HKLM or HKCU, which CoCreateInstance
// follows) and an entry under the platform's instance name in
// CLSID_AudioRendererCategory (which a lookup by friendly name finds first).
// Constant, fixed at build time by the module.
struct StandInPlan {
  const CLSID* const* platformClasses;
  LONG platformClassCount;
  const CLSID* standIn;
  const wchar_t* instanceName;  // the category entry's, also its friendly name
  UINT pinCount;
  const REGFILTERPINS* pins;
  // Under the scope's root: what "on" replaced, for "off" to put back. Its
  // presence means on. HKCU\Software is one key for both views, so the
  // user's is a key of each bitness.
  const wchar_t* stateKey;
  const wchar_t* userStateKey;
};

// Per machine (HKLM, administrators only) or for the calling user (HKCU,
// which Windows reads for processes at medium integrity, not elevated ones).
enum class StandInScope { kMachine, kUser };

// The module's plan: CLSID_DSoundRender and CLSID_AudioRender, "Default
// DirectSound Device", state under Software\Velostra\Tacemo\StandIn (the
// user's in its subkey x64 or x86).
extern const wchar_t kStandInStateKey[];
extern const wchar_t kStandInUserStateKey[];
extern const wchar_t kStandInInstanceName[];

// REGDB_E_CLASSNOTREG when the stand-in's class is not registered in this
// view (per machine, or for a user also the user's own). Saves what is there
// (once: turning on again keeps the first state), then writes; a TreatAs or
// an entry that already names the stand-in (the other bitness's, where both
// share the key) is not saved as something to put back. On a failure, whatever it wrote is undone
// and the first failure comes back (E_ACCESSDENIED without administrator rights on Windows).
HRESULT TurnStandInOn(const StandInPlan& plan, StandInScope scope);

// Puts back what on replaced, exactly, and removes the state; S_FALSE when it
// was not on. A TreatAs that no longer names the stand-in was set by someone
// else since, and is left as it is. Keeps the state on a failure, so that a
// later call can finish.
HRESULT TurnStandInOff(const StandInPlan& plan, StandInScope scope);

// What TurnStandInOn would save, as the state records it: S_OK when on.
HRESULT IsStandInOn(const StandInPlan& plan, StandInScope scope);

}  // namespace tacemo
