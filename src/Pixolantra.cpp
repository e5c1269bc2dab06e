// The library: its exports, the one class factory made when it loads, and
// the registry entries that make the class reachable by its ProgID.
#include "Pixolantra.h"

#include <new>
#include <string>
#include <vector>

#include "addin/AddInLib.h"
#include "addin/AddInObj.h"
#include "com/object.h"
#include "com/registry.h"

namespace {

const px::FactoryEntry kAddInClass{&px::CLSID_Pixolantra, &px::CreateAddInObject};
px::ClassFactory gFactories[] = {px::ClassFactory(kAddInClass)};

// The class's registration: server name "AddIn" and class name "Pixolantra"
// make the ProgID. No threading model is written: the class runs in the
// process's main single-threaded apartment.
const char kServerName[] = "AddIn";
const char kClassName[] = "Pixolantra";
const char kDescription[] = "V7 AddIn 2.0";

// The keys in the order registration writes them; unregistration deletes
// them in the reverse order.
std::vector<px::RegistryEntry> RegistrationTable(const std::string& libraryPath) {
    const std::string progId = std::string(kServerName) + "." + kClassName;
    const std::string clsid = px::GuidToString(px::CLSID_Pixolantra);
    const std::string classKey = "CLSID\\" + clsid;
    return {
        {classKey, kDescription},
        {classKey + "\\InprocServer32", libraryPath},
        {progId, kDescription},
        {progId + "\\Clsid", clsid},
        {classKey + "\\ProgID", progId},
    };
}

}  // namespace

PX_EXPORT px::HRESULT PX_STDCALL DllGetClassObject(const px::CLSID& clsid, const px::IID& iid, void** object) {
    return px::GetClassObject(gFactories, sizeof gFactories / sizeof gFactories[0], clsid, iid, object);
}

PX_EXPORT px::HRESULT PX_STDCALL DllCanUnloadNow() {
    return px::LiveObjects() == 0 && px::ServerLocks() == 0 && px::FactoryReferences() == 0 ? px::S_OK : px::S_FALSE;
}

PX_EXPORT px::HRESULT PX_STDCALL DllRegisterServer() {
    try {
        // A library that cannot name its own file registers nothing rather
        // than a server that no host could load.
        const std::string path = px::ThisModulePath();
        if (path.empty()) return px::E_FAIL;
        return px::RegisterEntries(RegistrationTable(px::InprocServerPath(path)));
    } catch (const std::bad_alloc&) {
        return px::E_FAIL;
    }
}

PX_EXPORT px::HRESULT PX_STDCALL DllUnregisterServer() {
    try {
        return px::UnregisterEntries(RegistrationTable(std::string()));
    } catch (const std::bad_alloc&) {
        return px::E_FAIL;
    }
}
