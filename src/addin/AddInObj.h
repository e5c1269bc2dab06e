// AddInObject: the COM object that the host creates. Its IInitDone face opens
// and closes the connection, its ILanguageExtender face dispatches the host's
// by-name calls onto the image object's member handlers, and ReportError
// posts failures to the host's error log.
#pragma once

#include <memory>
#include <string>

#include "addin/AddInLib.h"
#include "com/object.h"
#include "image/vk_object.h"

namespace px {

class AddInObject final : public ComObject<ILanguageExtender, IInitDone, InertDispatch> {
public:
    AddInObject();
    ~AddInObject() override;

    // IInitDone
    HRESULT PX_STDCALL Init(IDispatch* connection) override;
    HRESULT PX_STDCALL Done() override;
    HRESULT PX_STDCALL GetInfo(SAFEARRAY** info) override;

    // ILanguageExtender
    HRESULT PX_STDCALL RegisterExtensionAs(BSTR* name) override;
    HRESULT PX_STDCALL GetNProps(int32_t* count) override;
    HRESULT PX_STDCALL FindProp(BSTR name, int32_t* number) override;
    HRESULT PX_STDCALL GetPropName(int32_t number, int32_t alias, BSTR* name) override;
    HRESULT PX_STDCALL GetPropVal(int32_t number, VARIANT* value) override;
    HRESULT PX_STDCALL SetPropVal(int32_t number, VARIANT* value) override;
    HRESULT PX_STDCALL IsPropReadable(int32_t number, BOOL* readable) override;
    HRESULT PX_STDCALL IsPropWritable(int32_t number, BOOL* writable) override;
    HRESULT PX_STDCALL GetNMethods(int32_t* count) override;
    HRESULT PX_STDCALL FindMethod(BSTR name, int32_t* number) override;
    HRESULT PX_STDCALL GetMethodName(int32_t number, int32_t alias, BSTR* name) override;
    HRESULT PX_STDCALL GetNParams(int32_t number, int32_t* count) override;
    HRESULT PX_STDCALL GetParamDefValue(int32_t method, int32_t parameter, VARIANT* value) override;
    HRESULT PX_STDCALL HasRetVal(int32_t number, BOOL* hasValue) override;
    HRESULT PX_STDCALL CallAsProc(int32_t number, SAFEARRAY** params) override;
    HRESULT PX_STDCALL CallAsFunc(int32_t number, VARIANT* result, SAFEARRAY** params) override;

    // IDispatch: implements nothing (InertDispatch).

    // Posts a failure text to the host's error log; never fails.
    void ReportError(const std::u16string& text);

    // The image object between Init and Done, otherwise null; for tests that
    // give it an image and then call through the dispatch.
    T_vk_object* ImageObject() { return FImageObject.get(); }

private:
    HRESULT Find(BSTR name, bool properties, int32_t* number);
    // The number of the member of that name, or -1; asks the image object's
    // handlers for their names (a short-lived one when there is none).
    static int32_t FindMember(BSTR name, bool properties, T_vk_object* image);
    // Runs one call of the host into the component: a failure of any kind
    // stops there and is posted with the prefix (UTF-8; empty for methods).
    // Returns whether the body completed. No exception leaves it.
    template <class Body>
    bool RunReporting(const char* prefixUtf8, Body&& body);

    ComPtr<IDispatch> FConnection;
    ComPtr<IStatusLine> FStatusLine;
    ComPtr<IExtWndsSupport> FExtWndsSupport;
    ComPtr<IErrorLog> FErrorLog;
    ComPtr<IAsyncEvent> FAsyncEvent;
    std::unique_ptr<T_vk_object> FImageObject;
};

HRESULT CreateAddInObject(const GUID& iid, void** object);

}  // namespace px
