#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include "com/object.h"
#include "ole/ole.h"
#include "rtl/text.h"

namespace host {

namespace {

int gReports = 0;

// The host's connection object: it offers the error log and the other host
// interfaces that the component asks for.
class Connection final
    : public px::ComObject<px::InertDispatch, px::IErrorLog, px::IStatusLine, px::IAsyncEvent, px::IExtWndsSupport> {
public:
    explicit Connection(bool errorLog) : errorLog_(errorLog) {}

    px::HRESULT PX_STDCALL QueryInterface(const px::GUID& iid, void** object) override {
        if (!errorLog_ && iid == px::IErrorLog::IID) {
            if (object) *object = nullptr;
            return px::E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, object);
    }

    px::HRESULT PX_STDCALL AddError(const px::OLECHAR*, px::EXCEPINFO* info) override {
        ++gReports;
        if (!info) return px::S_OK;
        auto text = [](px::BSTR s) { return px::WideToUtf8(std::u16string_view(s ? s : u"", px::SysStringLen(s))); };
        std::fprintf(stderr, "%s: %s\n", text(info->bstrSource).c_str(), text(info->bstrDescription).c_str());
        std::fflush(stderr);
        return px::S_OK;
    }


private:
    bool errorLog_;
};

px::Bstr Wide(const std::string& utf8) { return px::Bstr(px::Utf8ToWide(utf8)); }

void ToVariant(const Argument& a, px::VARIANT& v) {
    px::VariantClear(&v);
    switch (a.kind) {
    case Argument::Empty: break;
    case Argument::Null: v.vt = px::VT_NULL; break;
    case Argument::Text: {
        const std::u16string w = px::Utf8ToWide(a.text);
        v.vt = px::VT_BSTR;
        v.bstrVal = px::SysAllocStringLen(w.data(), uint32_t(w.size()));
        break;
    }
    case Argument::Integer: v.vt = px::VT_I4; v.lVal = int32_t(a.integer); break;
    case Argument::Real: v.vt = px::VT_R8; v.dblVal = a.real; break;
    case Argument::Boolean: v.vt = px::VT_BOOL; v.boolVal = a.boolean ? px::VARIANT_TRUE : px::VARIANT_FALSE; break;
    }
}

}  // namespace

Session::Session(const Options& options) : options_(options) {}

Session::~Session() { Close(); }

int Session::Reports() const { return gReports; }

bool Session::Open(std::string& error) {
    px::ComPtr<px::IUnknown> object;
    if (!CreateComponent(options_, object, error)) return false;
    if (object->QueryInterface(px::IInitDone::IID, initDone_.PutVoid()) != px::S_OK ||
        object->QueryInterface(px::ILanguageExtender::IID, extender_.PutVoid()) != px::S_OK) {
        error = "the component offers no add-in interfaces";
        return false;
    }
    auto* connection = new Connection(options_.errorLog);
    connection_ = px::ComPtr<px::IDispatch>::Share(static_cast<px::IDispatch*>(connection));
    initDone_->Init(connection_.Get());
    open_ = true;

    px::SafeArray info(px::SafeArrayCreateVector(px::VT_VARIANT, 0, 1));
    px::SAFEARRAY* infoArray = info.Get();
    initDone_->GetInfo(&infoArray);
    px::BSTR name = nullptr;
    extender_->RegisterExtensionAs(&name);
    px::SysFreeString(name);
    return true;
}

namespace {

// Prints a text as UTF-8, a piece at a time, so that a long value (the
// Base64 text of a large image) needs no second whole copy.
void PrintText(std::u16string_view text) {
    constexpr size_t kPiece = 1 << 16;
    while (!text.empty()) {
        size_t n = text.size() < kPiece ? text.size() : kPiece;
        if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;  // keep a surrogate pair whole
        std::fputs(px::WideToUtf8(text.substr(0, n)).c_str(), stdout);
        text.remove_prefix(n);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

constexpr char kOutOfMemory[] = "pixolantra-host: Out of memory\n";

// The C++ run time ends the program through std::terminate, with no
// exception in flight, when memory is too short even for the object of an
// exception being thrown: that is memory running out, told and ended with
// status 2 as a failure that reaches GuardedMain is. Any other termination,
// or one while memory can still be had, aborts as before.
[[noreturn]] void OnTerminate() {
    if (!std::current_exception()) {
        void* probe = std::malloc(1024);
        if (!probe) {
            std::fputs(kOutOfMemory, stderr);
            FinishClipboard();
            std::_Exit(2);
        }
        std::free(probe);
    }
    std::abort();
}

}  // namespace

int GuardedMain(const std::function<int()>& body) {
    std::set_terminate(OnTerminate);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::fputs(kOutOfMemory, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixolantra-host: %s\n", e.what());
    }
    FinishClipboard();
    return 2;
}

Outcome Session::Run(const Statement& st, std::string& error) {
    try {
        return RunStatement(st, error);
    } catch (const std::bad_alloc&) {
        error = st.name + ": out of memory in the host program";
        return Outcome::Fatal;
    }
}

Outcome Session::RunStatement(const Statement& st, std::string& error) {
    const int before = gReports;
    px::Bstr name = Wide(st.name);
    int32_t number = -1;
    if (st.kind == Statement::Call) {
        if (extender_->FindMethod(name.Get(), &number) != px::S_OK) {
            error = "unknown method: " + st.name;
            return Outcome::Fatal;
        }
        int32_t count = 0;
        extender_->GetNParams(number, &count);
        if (!options_.exactArgs && st.args.size() > size_t(count)) {
            error = st.name + " takes " + std::to_string(count) + " parameters, " + std::to_string(st.args.size()) +
                    " given";
            return Outcome::Fatal;
        }
        const size_t size = options_.exactArgs ? st.args.size() : size_t(count);
        px::SafeArray params(size ? px::SafeArrayCreateVector(px::VT_VARIANT, 0, uint32_t(size)) : nullptr);
        for (size_t i = 0; i < st.args.size() && i < size; ++i) {
            px::Variant v;
            ToVariant(st.args[i], *v);
            const int32_t index = int32_t(i);
            px::SafeArrayPutElement(params.Get(), &index, v.Get());
        }
        px::BOOL hasValue = 0;
        extender_->HasRetVal(number, &hasValue);
        px::Variant result;
        px::SAFEARRAY* array = params.Get();
        extender_->CallAsFunc(number, result.Get(), &array);
        // A method that gives back a text (FileToText) has it printed, as a
        // property read has; the 0 that every other method gives is not.
        if (result->vt == px::VT_BSTR)
            PrintText(std::u16string_view(result->bstrVal ? result->bstrVal : u"", px::SysStringLen(result->bstrVal)));
    } else {
        if (extender_->FindProp(name.Get(), &number) != px::S_OK) {
            error = "unknown property: " + st.name;
            return Outcome::Fatal;
        }
        if (st.kind == Statement::Read) {
            px::Variant value;
            if (extender_->GetPropVal(number, value.Get()) == px::S_OK) {
                if (value->vt == px::VT_BSTR) {
                    PrintText(std::u16string_view(value->bstrVal ? value->bstrVal : u"",
                                                  px::SysStringLen(value->bstrVal)));
                } else {
                    std::u16string text;
                    if (!px::VariantToText(*value, text)) text.clear();
                    PrintText(text);
                }
            }
        } else {
            px::Variant value;
            ToVariant(st.args[0], *value);
            extender_->SetPropVal(number, value.Get());
        }
    }
    return gReports > before ? Outcome::Reported : Outcome::Ok;
}

void Session::Close() {
    if (open_ && initDone_) initDone_->Done();
    open_ = false;
    extender_.Reset();
    initDone_.Reset();
    connection_.Reset();
    ReleaseComponentLibrary();
}

}  // namespace host
