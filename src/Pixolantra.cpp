// The library: its exports and the one class factory, made when it loads.
#include "Pixolantra.h"

#include "addin/AddInLib.h"
#include "addin/AddInObj.h"
#include "com/object.h"

namespace {

const px::FactoryEntry kAddInClass{&px::CLSID_Pixolantra, &px::CreateAddInObject};
px::ClassFactory gFactories[] = {px::ClassFactory(kAddInClass)};

}  // namespace

PX_EXPORT px::HRESULT PX_STDCALL DllGetClassObject(const px::CLSID& clsid, const px::IID& iid, void** object) {
    return px::GetClassObject(gFactories, sizeof gFactories / sizeof gFactories[0], clsid, iid, object);
}

PX_EXPORT px::HRESULT PX_STDCALL DllCanUnloadNow() {
    return px::LiveObjects() == 0 && px::ServerLocks() == 0 && px::FactoryReferences() == 0 ? px::S_OK : px::S_FALSE;
}

PX_EXPORT px::HRESULT PX_STDCALL DllRegisterServer() { return px::E_NOTIMPL; }

PX_EXPORT px::HRESULT PX_STDCALL DllUnregisterServer() { return px::E_NOTIMPL; }
