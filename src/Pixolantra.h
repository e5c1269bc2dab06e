// The library's four entry points, with C linkage.
#pragma once

#include "com/types.h"

PX_EXPORT px::HRESULT PX_STDCALL DllGetClassObject(const px::CLSID& clsid, const px::IID& iid, void** object);
PX_EXPORT px::HRESULT PX_STDCALL DllCanUnloadNow();
PX_EXPORT px::HRESULT PX_STDCALL DllRegisterServer();
PX_EXPORT px::HRESULT PX_STDCALL DllUnregisterServer();
