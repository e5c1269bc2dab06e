#include <new>

#include "com/object.h"

namespace px {

namespace {
std::atomic<long> gLiveObjects{0};
std::atomic<long> gServerLocks{0};
std::atomic<long> gFactoryRefs{0};
}  // namespace

long LiveObjects() { return gLiveObjects; }
long ServerLocks() { return gServerLocks; }
long FactoryReferences() { return gFactoryRefs; }
void ObjectCreated() { ++gLiveObjects; }
void ObjectDestroyed() { --gLiveObjects; }
void LockServer(bool lock) {
    if (lock) ++gServerLocks;
    else if (gServerLocks > 0) --gServerLocks;
}

HRESULT PX_STDCALL ClassFactory::QueryInterface(const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IUnknown::IID || iid == IClassFactory::IID) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG PX_STDCALL ClassFactory::AddRef() { return ULONG(++gFactoryRefs); }
ULONG PX_STDCALL ClassFactory::Release() { return ULONG(--gFactoryRefs); }

HRESULT PX_STDCALL ClassFactory::CreateInstance(IUnknown* outer, const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return entry_.create(iid, object);
}

HRESULT PX_STDCALL ClassFactory::LockServer(BOOL lock) {
    px::LockServer(lock != 0);
    return S_OK;
}

HRESULT GetClassObject(ClassFactory* factories, size_t count, const CLSID& clsid, const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (*factories[i].Entry().clsid == clsid) return factories[i].QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace px
