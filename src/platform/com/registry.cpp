// Registration tables and the host's ProgID lookup, over either backend's
// keys.
#include "com/registry.h"

#include <new>

namespace px {

namespace {

RegistryFaultHook g_registryFaultHook = nullptr;
void* g_registryFaultContext = nullptr;

const RegistryPlace kPlaces[] = {RegistryPlace::kClasses, RegistryPlace::kUserClasses};

bool WriteAll(const std::vector<RegistryEntry>& entries, RegistryPlace place) {
    for (const RegistryEntry& e : entries)
        if (!RegistrySetDefault(e.key, e.value, place)) return false;
    return true;
}

}  // namespace

void SetRegistryFaultHook(RegistryFaultHook hook, void* context) {
    g_registryFaultContext = context;
    g_registryFaultHook = hook;
}

bool detail::RegistryChangeRefused(RegistryChange change, RegistryPlace place, const std::string& key) {
    return g_registryFaultHook && g_registryFaultHook(g_registryFaultContext, change, place, key);
}

HRESULT RegisterEntries(const std::vector<RegistryEntry>& entries) {
    try {
        for (RegistryPlace place : kPlaces)
            if (WriteAll(entries, place)) return S_OK;
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries) {
    try {
        // The user's own first: HKEY_CLASSES_ROOT then shows the machine's
        // keys alone, which a deletion through it would otherwise miss.
        HRESULT result = S_OK;
        for (RegistryPlace place : {RegistryPlace::kUserClasses, RegistryPlace::kClasses})
            for (auto e = entries.rbegin(); e != entries.rend(); ++e)
                if (RegistryDeleteKey(e->key, place) == RegistryDelete::Failed) result = E_FAIL;
        return result;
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
