// The one COM object base: reference counting, QueryInterface over the
// object's interfaces in the order they are listed, the standard
// ISupportErrorInfo, and the library's count of live objects. No class of the
// component writes AddRef, Release or QueryInterface itself.
#pragma once

#include <atomic>

#include "com/types.h"

namespace px {

// The library's counts for DllCanUnloadNow.
long LiveObjects();
long ServerLocks();
void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);

// Ifaces: the object's interfaces in the order of its QueryInterface table;
// ISupportErrorInfo and IUnknown follow them. All share one count and identity.
template <class... Ifaces>
class ComObject : public Ifaces..., public ISupportErrorInfo {
public:
    ComObject() { ObjectCreated(); }
    virtual ~ComObject() { ObjectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT PX_STDCALL QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = Find(iid);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG PX_STDCALL AddRef() override { return ULONG(++refs_); }
    ULONG PX_STDCALL Release() override {
        const long left = --refs_;
        if (left == 0) delete this;
        return ULONG(left);
    }
    HRESULT PX_STDCALL InterfaceSupportsErrorInfo(const GUID& iid) override {
        return Find(iid) ? S_OK : S_FALSE;
    }

private:
    void* Find(const GUID& iid) {
        void* found = nullptr;
        // The first listed interface whose identifier matches, in table order.
        ((found = found ? found : (iid == Ifaces::IID ? static_cast<void*>(static_cast<Ifaces*>(this)) : nullptr)),
         ...);
        if (!found && iid == ISupportErrorInfo::IID) found = static_cast<ISupportErrorInfo*>(this);
        if (!found && iid == IUnknown::IID) found = static_cast<ISupportErrorInfo*>(this);
        return found;
    }

    std::atomic<long> refs_{0};
};

// Creates a new object of the class, counted as alive until destroyed, and
// hands out the interface asked of it.
template <class T>
HRESULT CreateComObject(const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    T* created = new (std::nothrow) T();
    if (!created) return E_OUTOFMEMORY;
    created->AddRef();
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

// The one generic class factory over a table of classes. Factories are made
// once, when the library loads; a reference to one keeps the library loaded,
// as a live object does.
struct FactoryEntry {
    const CLSID* clsid;
    HRESULT (*create)(const GUID& iid, void** object);
};

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const FactoryEntry& entry) : entry_(entry) {}
    HRESULT PX_STDCALL QueryInterface(const GUID& iid, void** object) override;
    ULONG PX_STDCALL AddRef() override;
    ULONG PX_STDCALL Release() override;
    HRESULT PX_STDCALL CreateInstance(IUnknown* outer, const GUID& iid, void** object) override;
    HRESULT PX_STDCALL LockServer(BOOL lock) override;
    const FactoryEntry& Entry() const { return entry_; }

private:
    const FactoryEntry& entry_;
};

// References held to any factory.
long FactoryReferences();

// DllGetClassObject over a factory table.
HRESULT GetClassObject(ClassFactory* factories, size_t count, const CLSID& clsid, const GUID& iid, void** object);

}  // namespace px
