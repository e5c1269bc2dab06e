// The portable host reaches the component through the library's own class
// factory, as the system's COM runtime would.
#include "Pixolantra.h"
#include "host.h"
#include "system/library.h"

namespace host {

namespace {
px::Library gLibrary;
}

bool CreateComponent(const std::string& library, px::ComPtr<px::IUnknown>& object, std::string& error) {
    if (!gLibrary.Open(library)) {
        error = "cannot load " + library + ": " + gLibrary.Error();
        return false;
    }
    using GetClassObjectFn = px::HRESULT (*)(const px::CLSID&, const px::IID&, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(gLibrary.Symbol("DllGetClassObject"));
    if (!getClassObject) {
        error = library + " has no DllGetClassObject";
        return false;
    }
    px::ComPtr<px::IClassFactory> factory;
    if (getClassObject(px::CLSID_Pixolantra, px::IClassFactory::IID, factory.PutVoid()) != px::S_OK ||
        factory->CreateInstance(nullptr, px::IUnknown::IID, object.PutVoid()) != px::S_OK) {
        error = "cannot create the component's object";
        return false;
    }
    return true;
}

void ReleaseComponentLibrary() { gLibrary.Close(); }

}  // namespace host

#include <cstdlib>

namespace host {

void SetComponentCodePage(const std::string& codePage) { ::setenv("PIXOLANTRA_CODE_PAGE", codePage.c_str(), 1); }

void SetComponentDecimalSeparator(const std::string& separator) {
    ::setenv("PIXOLANTRA_DECIMAL_SEPARATOR", separator.c_str(), 1);
}

bool ExtraOption(const std::vector<std::string>&, size_t&) { return false; }

}  // namespace host
