#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// The filter's entry among the platform's audio outputs
// (CLSID_AudioRendererCategory), which applications list through
// ICreateDevEnum to let the user pick one. Merit MERIT_DO_NOT_USE, as the
// platform gives its non-default outputs: the graph builder never picks it
// from there, and the entry in the default category stays what it is.

// The instance name under the category; the friendly name is the filter's.
extern const wchar_t kAudioOutputInstance[];

// Registers (replacing an earlier entry) or removes the entry through
// IFilterMapper2. Removing an entry that is not there is a success. On the
// registration tool's thread; initialises COM for the call when the thread
// has not.
HRESULT RegisterAudioOutput(const CLSID& classId, const wchar_t* friendlyName, UINT pinCount,
                            const REGFILTERPINS* pins, BOOL doRegister);

}  // namespace tacemo
