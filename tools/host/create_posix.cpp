// The portable host finds the component as the system's COM runtime would:
// the ProgID in the portable registry gives the class identifier and the
// library, whose class factory makes the object.
#include <cstdio>

#include "Pixolantra.h"
#include "com/registry.h"
#include "host.h"
#include "members.h"
#include "system/library.h"

namespace host {

namespace {

px::Library gLibrary;  // the library given (--library) or beside the program
px::Library gServer;   // the library the registry names for the ProgID

using GetClassObjectFn = px::HRESULT(PX_STDCALL*)(const px::CLSID&, const px::IID&, void**);
using NoArgFn = px::HRESULT(PX_STDCALL*)();

std::string Hex(px::HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

bool CreateFrom(const px::Library& library, const std::string& name, const px::CLSID& clsid,
                px::ComPtr<px::IUnknown>& object, std::string& error) {
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(library.Symbol("DllGetClassObject"));
    if (!getClassObject) {
        error = name + " has no DllGetClassObject";
        return false;
    }
    px::ComPtr<px::IClassFactory> factory;
    px::HRESULT hr = getClassObject(clsid, px::IClassFactory::IID, factory.PutVoid());
    if (hr != px::S_OK) {
        error = "cannot get the class factory from " + name + ": " + Hex(hr);
        return false;
    }
    hr = factory->CreateInstance(nullptr, px::IUnknown::IID, object.PutVoid());
    if (hr != px::S_OK) {
        error = "cannot create the component's object: " + Hex(hr);
        return false;
    }
    return true;
}

}  // namespace

bool CreateComponent(const Options& options, px::ComPtr<px::IUnknown>& object, std::string& error) {
    if (!gLibrary.Open(options.library)) {
        error = Say("cannot load ", "не удалось загрузить ") + options.library + ": " + gLibrary.Error();
        return false;
    }
    std::string why = Say("it is not in ", "её нет в ") + px::RegistryLocation(), elsewhere;
    if (ShouldRegister(options, elsewhere)) {
        auto registerServer = reinterpret_cast<NoArgFn>(gLibrary.Symbol("DllRegisterServer"));
        const px::HRESULT hr = registerServer ? registerServer() : px::E_FAIL;
        if (hr != px::S_OK)
            why = Say("registering it in ", "не удалось зарегистрировать её в ") + px::RegistryLocation() +
                  Say(" failed: ", ": ") + Hex(hr);
    } else if (!elsewhere.empty()) {
        return CreateFrom(gLibrary, options.library, px::CLSID_Pixolantra, object, error);
    }
    px::CLSID clsid;
    std::string server;
    if (px::FindInprocServer(kProgId, clsid, server)) {
        if (!gServer.Open(server)) {
            error = Say("cannot load ", "не удалось загрузить ") + server +
                    Say(", the library registered for ", ", библиотеку, зарегистрированную для ") + kProgId + ": " +
                    gServer.Error();
            return false;
        }
        return CreateFrom(gServer, server, clsid, object, error);
    }
    std::fprintf(stderr,
                 Say("pixolantra-host: %s is not registered (%s); using the class factory of %s\n",
                     "pixolantra-host: %s не зарегистрирована (%s); объект создаёт фабрика классов %s\n"),
                 kProgId, why.c_str(), options.library.c_str());
    return CreateFrom(gLibrary, options.library, px::CLSID_Pixolantra, object, error);
}

void ReleaseComponentLibrary() {
    gServer.Close();
    gLibrary.Close();
}

}  // namespace host
