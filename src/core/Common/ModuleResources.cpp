/*
 * Lists and reads a module's RCDATA resources through a module handle that is neither counted nor
 * released here. Names are copied into strings, while data is handed out as views into the loaded
 * module.
 */
#include "core/Common/ModuleResources.h"

#include "core/Common/Win32Error.h"

namespace Veltrane::Core {
namespace {

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR state) {
    // A numbered resource carries its number in the pointer itself, so reading it as text would
    // access an invalid address.
    if (!IS_INTRESOURCE(name)) reinterpret_cast<std::vector<std::wstring>*>(state)->emplace_back(name);
    return TRUE;
}

}  // namespace

ModuleResources ModuleResources::OfThisCode() {
    HMODULE module = nullptr;
    // The address of a function in this file identifies the module; the reference count stays
    // unchanged, so there is no handle to free.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&CollectName), &module))
        ThrowLastError(L"GetModuleHandleExW");
    return ModuleResources(module);
}

std::vector<std::wstring> ModuleResources::Names() const {
    std::vector<std::wstring> names;
    if (!::EnumResourceNamesW(module_, RT_RCDATA, &CollectName, reinterpret_cast<LONG_PTR>(&names))) {
        const DWORD code = ::GetLastError();
        // A module without any data resource answers with this code.
        if (code != ERROR_RESOURCE_TYPE_NOT_FOUND && code != ERROR_RESOURCE_DATA_NOT_FOUND &&
            code != ERROR_SUCCESS)
            ThrowWin32(code, L"EnumResourceNamesW");
    }
    return names;
}

std::optional<std::string_view> ModuleResources::Data(std::wstring_view name) const {
    // The platform call needs a terminated name, which a view does not promise.
    const std::wstring key(name);
    HRSRC found = ::FindResourceW(module_, key.c_str(), RT_RCDATA);
    if (!found) return std::nullopt;
    HGLOBAL loaded = ::LoadResource(module_, found);
    if (!loaded) return std::nullopt;
    const void* bytes = ::LockResource(loaded);
    const DWORD size = ::SizeofResource(module_, found);
    // A null pointer with size 0 passes as an empty view, which stays distinct from none.
    if (!bytes && size != 0) return std::nullopt;
    return std::string_view(static_cast<const char*>(bytes), size);
}

}  // namespace Veltrane::Core
