// Registration tables and the host's ProgID lookup, over either backend's
// keys.
#include "com/registry.h"

#include <new>

namespace px {

HRESULT RegisterEntries(const std::vector<RegistryEntry>& entries) {
    try {
        for (const RegistryEntry& e : entries)
            if (!RegistrySetDefault(e.key, e.value)) return E_FAIL;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries) {
    try {
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) RegistryDeleteKey(e->key);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

bool ParseGuid(const std::string& text, GUID& guid) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    guid = MakeGuid(text.c_str());
    return true;
}

bool FindInprocServer(const std::string& progId, CLSID& clsid, std::string& library) {
    std::string text, path;
    GUID found;
    if (progId.empty() || !RegistryGetDefault(progId + "\\Clsid", text) || !ParseGuid(text, found)) return false;
    if (!RegistryGetDefault("CLSID\\" + GuidToString(found) + "\\InprocServer32", path) || path.empty()) return false;
    clsid = found;
    library = path;
    return true;
}

}  // namespace px
