/* The proxy/stub that widl makes from tacemo.idl, with what its dlldata
 * would add (the factory and the stub release that counts against it) and
 * the call_as glue of GetStats. C: the NDR headers declare their vtables for
 * C only. */
#include <windows.h>

#include <objbase.h>
#include <string.h>

/* mingw-w64's headers give these to C++ only. */
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid,
                                                        void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

/* The generated GUIDs are defined here, selectany like those of tacemo.h,
 * which the rest of the module includes. */
#include <initguid.h>

/* The generated file includes rpcproxy.h itself, after naming the version
 * it needs: nothing before it may. */
#include "marshal/proxy_code.h"
#include "tacemo_marshal_p.c"

static const ProxyFileInfo* proxyFiles[] = {(const ProxyFileInfo*)&tacemo_marshal_ProxyFileInfo,
                                            NULL};

/* Counted by the factory itself, each stub (CStdStubBuffer_Release below)
 * and each proxy: what DllCanUnloadNow reads. */
static CStdPSFactoryBuffer psFactory;

const GUID* const TacemoTypeLibId = &LIBID_TacemoLib;

HRESULT TacemoProxyStubGetClassObject(REFCLSID classId, REFIID iid, void** out) {
  return NdrDllGetClassObject(classId, iid, out, proxyFiles, classId, &psFactory);
}

HRESULT TacemoProxyStubCanUnloadNow(void) { return NdrDllCanUnloadNow(&psFactory); }

DWORD TacemoProxyStubMethodCount(REFIID iid) {
  const PCInterfaceStubVtblList* stub = tacemo_marshal_ProxyFileInfo.pStubVtblList;
  for (; *stub; ++stub) {
    if (IsEqualIID((*stub)->header.piid, iid)) return (*stub)->header.DispatchTableCount;
  }
  return 0;
}

ULONG STDMETHODCALLTYPE CStdStubBuffer_Release(IRpcStubBuffer* This) {
  return NdrCStdStubBuffer_Release(This, (IPSFactoryBuffer*)&psFactory);
}

#define STATS_CAPACITY ((DWORD)sizeof(TACEMO_RENDERER_STATS))

static DWORD MinDword(DWORD a, DWORD b) { return a < b ? a : b; }

/* The caller's size, at most this version's, goes out; only the bytes the
 * filter filled come back, so an older caller's shorter struct is never
 * written past its end. */
HRESULT CALLBACK ITacemoRendererStats_GetStats_Proxy(ITacemoRendererStats* This,
                                                     TACEMO_RENDERER_STATS* stats) {
  if (!stats) return E_POINTER;
  const DWORD capacity = MinDword(stats->size, STATS_CAPACITY);
  BYTE bytes[sizeof(TACEMO_RENDERER_STATS)];
  DWORD filled = 0;
  const HRESULT result = ITacemoRendererStats_RemoteGetStats_Proxy(This, capacity, bytes, &filled);
  if (FAILED(result)) return result;
  memcpy(stats, bytes, MinDword(filled, capacity));
  return result;
}

HRESULT __RPC_STUB ITacemoRendererStats_GetStats_Stub(ITacemoRendererStats* This, DWORD capacity,
                                                      BYTE* bytes, DWORD* filled) {
  *filled = 0;
  /* The whole array goes back whatever is filled: no stale memory in it. */
  memset(bytes, 0, capacity);
  TACEMO_RENDERER_STATS stats;
  memset(&stats, 0, sizeof(stats));
  stats.size = MinDword(capacity, STATS_CAPACITY);
  const HRESULT result = This->lpVtbl->GetStats(This, &stats);
  if (FAILED(result)) return result;
  *filled = MinDword(stats.size, MinDword(capacity, STATS_CAPACITY));
  memcpy(bytes, &stats, *filled);
  return result;
}

static HRESULT GlobalTable(IGlobalInterfaceTable** table) {
  return CoCreateInstance(&CLSID_StdGlobalInterfaceTable, NULL, CLSCTX_INPROC_SERVER,
                          &IID_IGlobalInterfaceTable, (void**)table);
}

/* The table holds the observer only for the call: the filter takes its own
 * reference. */
HRESULT CALLBACK ITacemoRendererObserve_SetObserver_Proxy(ITacemoRendererObserve* This,
                                                          ITacemoSampleObserver* observer) {
  const DWORD process = GetCurrentProcessId();
  if (!observer) return ITacemoRendererObserve_RemoteSetObserver_Proxy(This, process, 0);
  IGlobalInterfaceTable* table = NULL;
  HRESULT result = GlobalTable(&table);
  if (FAILED(result)) return result;
  DWORD cookie = 0;
  /* Fails for an observer that only a proxy could carry. */
  result = table->lpVtbl->RegisterInterfaceInGlobal(table, (IUnknown*)observer,
                                                    &IID_ITacemoSampleObserver, &cookie);
  if (SUCCEEDED(result)) {
    result = ITacemoRendererObserve_RemoteSetObserver_Proxy(This, process, cookie);
    table->lpVtbl->RevokeInterfaceFromGlobal(table, cookie);
  }
  table->lpVtbl->Release(table);
  return result;
}

HRESULT __RPC_STUB ITacemoRendererObserve_SetObserver_Stub(ITacemoRendererObserve* This,
                                                           DWORD process, DWORD cookie) {
  /* Calls come on the streaming thread of this process: no observer of
   * another process can take them. */
  if (process != GetCurrentProcessId()) return CO_E_NOT_SUPPORTED;
  if (cookie == 0) return This->lpVtbl->SetObserver(This, NULL);
  IGlobalInterfaceTable* table = NULL;
  HRESULT result = GlobalTable(&table);
  if (FAILED(result)) return result;
  ITacemoSampleObserver* observer = NULL;
  result = table->lpVtbl->GetInterfaceFromGlobal(table, cookie, &IID_ITacemoSampleObserver,
                                                 (void**)&observer);
  table->lpVtbl->Release(table);
  if (FAILED(result)) return result;
  result = This->lpVtbl->SetObserver(This, observer);
  observer->lpVtbl->Release(observer);
  return result;
}
