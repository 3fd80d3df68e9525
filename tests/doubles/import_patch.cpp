/*
 * Redirects one named import of a loaded module by walking its PE headers in memory and swapping
 * the address in its import table. The search goes from the import directory to the library's
 * descriptor, then to the function's name and the slot that matches it. Calling it again with the
 * address it gave back as the replacement undoes the patch.
 */
#include "doubles/import_patch.h"

namespace tacemo::testing {
namespace {

// Offsets in the headers count from the module's load address: base 0x10000000 and offset 0x2000
// give 0x10002000.
template <class T>
T* AtOffset(HMODULE module, DWORD offset) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

}  // namespace

HRESULT PatchImport(HMODULE module, const char* library, const char* function,
                    ImportedFunction replacement, ImportedFunction* original) {
  if (!module || !library || !function || !replacement) return E_POINTER;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return E_INVALIDARG;
  const auto* nt = AtOffset<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE) return E_INVALIDARG;
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

  // An entry with a zero Name ends the table. If a matching library lacks the function, the search
  // goes on to later descriptors.
  for (auto* descriptor = AtOffset<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(AtOffset<const char>(module, descriptor->Name), library) != 0) continue;
    // The names stay in the original thunks; the bound addresses in FirstThunk.
    const DWORD namesOffset =
        descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
    const auto* names = AtOffset<const IMAGE_THUNK_DATA>(module, namesOffset);
    auto* slots = AtOffset<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
    // Names and slots run in parallel, so both pointers must advance together, also past skipped
    // entries.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number, not the offset of a name, and must not be followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          AtOffset<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (lstrcmpiA(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD oldProtection = 0;
      // The table may be read-only once the module is loaded, and writing to it would then fault.
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                          &oldProtection)) {
        return HRESULT_FROM_WIN32(GetLastError());
      }
      const auto previous = reinterpret_cast<ImportedFunction>(
          InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&slots->u1.Function),
                                     reinterpret_cast<void*>(replacement)));
      // VirtualProtect fails without somewhere to store the old protection, even when nobody needs
      // it.
      DWORD ignored = 0;
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), oldProtection, &ignored);
      if (original) *original = previous;
      return S_OK;
    }
  }
  return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

}  // namespace tacemo::testing
