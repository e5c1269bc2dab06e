// The Windows host creates the component through the system's COM runtime,
// as the business application does: the library registers itself, the
// ProgID gives the class identifier, and CoCreateInstance loads the server
// that the registry names, in this single-threaded apartment.
#include <cstdio>

#include "host.h"
#include "members.h"
#include "rtl/text.h"
#include "system/library.h"

#include <windows.h>
#include <objbase.h>

namespace host {

namespace {

px::Library gLibrary;
bool gComStarted = false;

using GetClassObjectFn = px::HRESULT(PX_STDCALL*)(const px::CLSID&, const px::IID&, void**);
using NoArgFn = px::HRESULT(PX_STDCALL*)();

std::string Hex(long hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// The object from the loaded library's own class factory, past COM.
bool CreateFromLibrary(const std::string& name, px::ComPtr<px::IUnknown>& object, std::string& error) {
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(gLibrary.Symbol("DllGetClassObject"));
    px::ComPtr<px::IClassFactory> factory;
    if (!getClassObject || FAILED(getClassObject(px::CLSID_Pixolantra, px::IClassFactory::IID, factory.PutVoid())) ||
        FAILED(factory->CreateInstance(nullptr, px::IUnknown::IID, object.PutVoid()))) {
        error = "cannot create the component's object from " + name;
        return false;
    }
    return true;
}

}  // namespace

bool CreateComponent(const Options& options, px::ComPtr<px::IUnknown>& object, std::string& error) {
    if (!gComStarted) {
        const HRESULT hr = ::CoInitialize(nullptr);
        if (FAILED(hr)) {
            error = "CoInitialize failed: " + Hex(hr);
            return false;
        }
        gComStarted = true;
    }
    if (!gLibrary.Open(options.library)) {
        error = Say("cannot load ", "не удалось загрузить ") + options.library + ": " + gLibrary.Error();
        return false;
    }
    std::string why = Say("CLSIDFromProgID found nothing", "CLSIDFromProgID ничего не нашла"), elsewhere;
    if (ShouldRegister(options, elsewhere)) {
        auto registerServer = reinterpret_cast<NoArgFn>(gLibrary.Symbol("DllRegisterServer"));
        const long hr = registerServer ? registerServer() : E_FAIL;
        if (FAILED(hr)) why = Say("DllRegisterServer failed: ", "DllRegisterServer не удалась: ") + Hex(hr);
    } else if (!elsewhere.empty()) {
        return CreateFromLibrary(options.library, object, error);
    }
    const std::u16string progId = px::Utf8ToWide(kProgId);
    ::CLSID clsid;
    if (SUCCEEDED(::CLSIDFromProgID(reinterpret_cast<const wchar_t*>(progId.c_str()), &clsid))) {
        const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid());
        if (FAILED(hr)) {
            error = std::string("CoCreateInstance of ") + kProgId + " failed: " + Hex(hr);
            return false;
        }
        return true;
    }
    // Not registered, and this user may not register it: the library's own
    // class factory still makes the object.
    std::fprintf(stderr,
                 Say("pixolantra-host: %s is not registered (%s); using the class factory of %s\n",
                     "pixolantra-host: %s не зарегистрирована (%s); объект создаёт фабрика классов %s\n"),
                 kProgId, why.c_str(), options.library.c_str());
    return CreateFromLibrary(options.library, object, error);
}

void ReleaseComponentLibrary() {
    gLibrary.Close();
    if (gComStarted) {
        ::CoUninitialize();
        gComStarted = false;
    }
}

}  // namespace host
