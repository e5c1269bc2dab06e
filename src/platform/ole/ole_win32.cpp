// OLE automation from the system (oleaut32): strings and arrays pass between
// the host and the component with the host's own allocator. Our types have
// the system's layout, so the calls only change the pointer types.
#include "ole/ole.h"

#include <new>

// The system's headers after ours: they define S_OK and its kin as macros.
#include <windows.h>
#include <oleauto.h>

#include "system/runtime_linking_win32.h"

namespace px {

namespace {

::BSTR Sys(BSTR s) { return reinterpret_cast<::BSTR>(s); }
// char16_t and the system's wchar_t are distinct types of the same width, so the pointers need a
// cast even though the text is identical.
const ::OLECHAR* Sys(const OLECHAR* s) { return reinterpret_cast<const ::OLECHAR*>(s); }
::VARIANT* Sys(VARIANT* v) { return reinterpret_cast<::VARIANT*>(v); }
::VARIANT* Sys(const VARIANT* v) { return reinterpret_cast<::VARIANT*>(const_cast<VARIANT*>(v)); }
::SAFEARRAY* Sys(SAFEARRAY* a) { return reinterpret_cast<::SAFEARRAY*>(a); }
// LONG is a 32-bit long on Windows, a type distinct from int32_t although equal in size.
const ::LONG* Sys(const int32_t* i) { return reinterpret_cast<const ::LONG*>(i); }

// The casts above reinterpret memory in place, without converting anything; a difference in size
// would make the system read or write past our structures, so it stops the build.
static_assert(sizeof(::VARIANT) == sizeof(VARIANT), "VARIANT layouts agree");
static_assert(sizeof(::SAFEARRAY) == sizeof(SAFEARRAY), "SAFEARRAY layouts agree");
static_assert(sizeof(::EXCEPINFO) == sizeof(EXCEPINFO), "EXCEPINFO layouts agree");
static_assert(sizeof(::OLECHAR) == sizeof(OLECHAR), "OLECHAR is UTF-16");

}  // namespace

BSTR SysAllocString(const OLECHAR* text) { return reinterpret_cast<BSTR>(::SysAllocString(Sys(text))); }

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    return reinterpret_cast<BSTR>(::SysAllocStringLen(Sys(text), length));
}

bool SysReAllocStringLen(BSTR* s, const OLECHAR* text, uint32_t length) {
    return ::SysReAllocStringLen(reinterpret_cast<::BSTR*>(s), Sys(text), length) != FALSE;
}

void SysFreeString(BSTR text) { ::SysFreeString(Sys(text)); }

// Shared by the caller and the pool thread. Start fills in `length` before submitting the work,
// the callback writes only `made`, and Take reads that after waiting, so no lock is needed.
struct StringAhead::Job {
    PTP_WORK work = nullptr;
    size_t length = 0;
    BSTR made = nullptr;
};

namespace {

// On a thread of the pool: the string, and a write to each of its pages.
void CALLBACK MakeString(PTP_CALLBACK_INSTANCE, void* context, PTP_WORK) {
    auto& job = *static_cast<StringAhead::Job*>(context);
    constexpr size_t kPageChars = 4096 / sizeof(OLECHAR);
    // Start has limited the length, so the cast to 32 bits loses nothing.
    BSTR s = SysAllocStringLen(nullptr, uint32_t(job.length));
    // One write per 4096 bytes is enough to bring the memory in: a string of 5000 characters is
    // touched at 0, 2048 and 4096. When the allocation failed, `made` stays null and Take returns
    // an empty owner.
    if (s)
        for (size_t i = 0; i < job.length; i += kPageChars) s[i] = 0;
    job.made = s;
}

}  // namespace

void StringAhead::Start(size_t length) noexcept {
    if (job_ || length == 0 || length > 0x3FFFFFF0u) return;
    auto* job = new (std::nothrow) Job;
    if (!job) return;
    job->length = length;
    const detail::PoolWorkCalls* pool = detail::PoolWork();
    job->work = pool ? pool->create(&MakeString, job, nullptr) : nullptr;
    if (!job->work) {
        delete job;
        return;
    }
    pool->submit(job->work);
    job_ = job;
    length_ = length;
}

Bstr StringAhead::Take() noexcept {
    Job* job = job_;
    if (!job) return Bstr();
    job_ = nullptr;
    length_ = 0;
    const detail::PoolWorkCalls* pool = detail::PoolWork();
    pool->wait(job->work, FALSE);
    pool->close(job->work);
    Bstr made = Bstr::Attach(job->made);
    delete job;
    return made;
}

uint32_t SysStringLen(BSTR text) { return ::SysStringLen(Sys(text)); }

void VariantInit(VARIANT* v) { ::VariantInit(Sys(v)); }

HRESULT VariantClear(VARIANT* v) { return ::VariantClear(Sys(v)); }

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) { return ::VariantCopy(Sys(dest), Sys(src)); }

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
    return reinterpret_cast<SAFEARRAY*>(::SafeArrayCreateVector(vt, lowerBound, count));
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* index, void* element) {
    // The system declares the index parameter without const, hence the cast.
    return ::SafeArrayGetElement(Sys(array), const_cast<::LONG*>(Sys(index)), element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* index, void* element) {
    return ::SafeArrayPutElement(Sys(array), const_cast<::LONG*>(Sys(index)), element);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) { return ::SafeArrayDestroy(Sys(array)); }

}  // namespace px
