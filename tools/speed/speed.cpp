// pixolantra-speed: times the image operations inside one process, through
// the component's own COM interfaces, created as the host program creates it
// (the same program builds natively and for Windows, so the two builds run the
// same calls). Each operation is timed as GetImage + operation against
// GetImage alone, the two alternating, many times; an operation's time is the
// difference of the two medians (and of the two minima, which a busy machine
// disturbs least).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "com/object.h"
#include "formats/jpeg.h"
#include "host.h"
#include "ole/ole.h"
#include "photo.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/library.h"

namespace {

const char kUsage[] =
    "usage: pixolantra-speed [options] PHOTO.jpg FOLDER\n"
    "       pixolantra-speed --make-photo PHOTO.jpg\n"
    "\n"
    "Times each operation on the picture of PHOTO.jpg as GetImage + operation against\n"
    "GetImage alone, alternating, in one process; saved files go into FOLDER.\n"
    "Prints one line per operation: name, tab, ms from the medians, tab, ms from the minima.\n"
    "--make-photo writes the benchmarks' 4000 x 3000 photo as a JPEG of quality 90.\n"
    "\n"
    "Options:\n"
    "  --library PATH   the component library (default: beside this program)\n"
    "  --budget MS      aimed time per operation (default 3000; 3 to 25 pairs of runs)\n"
    "  --only TEXT      only the operations whose name contains TEXT (repeatable)\n"
    "  --list           print the operations' names, one a line, and time nothing\n"
    "  --serve          time nothing by itself: for every operation name read from the\n"
    "                   standard input, one GetImage alone and one GetImage + operation\n"
    "                   (GetImage alone twice for \"load JPEG\"), printed as name, tab, ms,\n"
    "                   tab, ms; an empty line or the end of the input ends it\n";

int gReports = 0;

// The host's connection: an error log that prints what it receives.
class Connection final : public px::ComObject<px::InertDispatch, px::IErrorLog> {
public:
    px::HRESULT PX_STDCALL AddError(const px::OLECHAR*, px::EXCEPINFO* info) override {
        ++gReports;
        auto text = [](px::BSTR s) { return px::WideToUtf8(std::u16string_view(s ? s : u"", px::SysStringLen(s))); };
        if (info) std::fprintf(stderr, "pixolantra-speed: %s\n", text(info->bstrDescription).c_str());
        return px::S_OK;
    }
};

struct Value {
    enum Kind { Text, Integer, Boolean } kind;
    std::string text;
    int32_t number = 0;
};
Value Text(const std::string& s) { return {Value::Text, s, 0}; }
Value Int(int32_t n) { return {Value::Integer, {}, n}; }
Value Bool(bool b) { return {Value::Boolean, {}, b ? 1 : 0}; }

// One prepared call: a method with its parameters, or a property read.
class Call {
public:
    Call() = default;
    Call(px::ILanguageExtender* extender, const std::string& name, const std::vector<Value>& args, bool property)
        : extender_(extender), property_(property), args_(args) {
        const px::Bstr wide(px::Utf8ToWide(name));
        const px::HRESULT hr = property ? extender->FindProp(wide.Get(), &number_)
                                        : extender->FindMethod(wide.Get(), &number_);
        if (hr != px::S_OK) throw px::Failure("unknown member " + name);
        if (property) return;
        int32_t count = 0;
        extender->GetNParams(number_, &count);
        if (size_t(count) != args.size()) throw px::Failure(name + " takes " + std::to_string(count) + " parameters");
    }

    // Runs the call as the host does (a fresh parameter array every time);
    // throws when the component reports a failure.
    void operator()() const {
        const int before = gReports;
        px::Variant result;
        if (property_) {
            extender_->GetPropVal(number_, result.Get());
        } else {
            px::SafeArray params(args_.empty() ? nullptr
                                               : px::SafeArrayCreateVector(px::VT_VARIANT, 0, uint32_t(args_.size())));
            for (size_t i = 0; i < args_.size(); ++i) {
                px::Variant v;
                const Value& a = args_[i];
                switch (a.kind) {
                case Value::Text: v.SetText(px::Utf8ToWide(a.text)); break;
                case Value::Integer: v.SetInt(a.number); break;
                case Value::Boolean:
                    v->vt = px::VT_BOOL;
                    v->boolVal = a.number ? px::VARIANT_TRUE : px::VARIANT_FALSE;
                    break;
                }
                const int32_t index = int32_t(i);
                px::SafeArrayPutElement(params.Get(), &index, v.Get());
            }
            px::SAFEARRAY* array = params.Get();
            extender_->CallAsFunc(number_, result.Get(), &array);
        }
        if (gReports != before) throw px::Failure("the component reported a failure");
    }

private:
    px::ILanguageExtender* extender_ = nullptr;
    int32_t number_ = -1;
    bool property_ = false;
    std::vector<Value> args_;
};

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Operation {
    std::string name;
    Call call;
    bool loadOnly = false;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "pixolantra-speed: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int MakePhoto(const std::string& path) {
    const std::vector<uint8_t> bytes = px::EncodeJpeg(bench::MakePhoto()).Bytes();
    px::OverwriteFile(path, bytes.data(), bytes.size());
    return 0;
}

int Measure(const host::Options& options, const std::string& photo, const std::string& folder, double budget,
            const std::vector<std::string>& only, bool list, bool serve) {
    // The component's object, with the connection and names as the host sets them up.
    px::ComPtr<px::IUnknown> object;
    std::string error;
    if (!host::CreateComponent(options, object, error)) throw px::Failure(error);
    px::ComPtr<px::IInitDone> initDone;
    px::ComPtr<px::ILanguageExtender> extender;
    if (object->QueryInterface(px::IInitDone::IID, initDone.PutVoid()) != px::S_OK ||
        object->QueryInterface(px::ILanguageExtender::IID, extender.PutVoid()) != px::S_OK)
        throw px::Failure("the component offers no add-in interfaces");
    auto* connection = new Connection;
    px::ComPtr<px::IDispatch> connectionRef = px::ComPtr<px::IDispatch>::Share(static_cast<px::IDispatch*>(connection));
    initDone->Init(connectionRef.Get());
    struct Done {
        px::IInitDone* initDone;
        ~Done() { initDone->Done(); }
    } done{initDone.Get()};

    px::ILanguageExtender* x = extender.Get();
    const std::string out = folder + px::PathSeparator() + "speed-out.";
    const Call load(x, "GetImage", {Text(photo)}, false);
    std::vector<Operation> operations = {
        {"load JPEG", {}, true},
        {"ResizeImage(800, 0, 0, True)", Call(x, "ResizeImage", {Int(800), Int(0), Int(0), Bool(true)}, false)},
        {"ResizeImage(0, 0, -50, False)", Call(x, "ResizeImage", {Int(0), Int(0), Int(-50), Bool(false)}, false)},
        {"RotateImage(False, False, 1)", Call(x, "RotateImage", {Bool(false), Bool(false), Int(1)}, false)},
        {"RotateImage(True, False, 0)", Call(x, "RotateImage", {Bool(true), Bool(false), Int(0)}, false)},
        {"CropImage(10, 10, 10, 10, True)",
         Call(x, "CropImage", {Int(10), Int(10), Int(10), Int(10), Bool(true)}, false)},
        {"SaveImage JPEG q90", Call(x, "SaveImage", {Text(out + "jpg"), Int(1), Int(90), Bool(false)}, false)},
        {"SaveImage BMP", Call(x, "SaveImage", {Text(out + "bmp"), Int(0), Int(0), Bool(false)}, false)},
        {"SaveImage PNG", Call(x, "SaveImage", {Text(out + "png"), Int(2), Int(0), Bool(false)}, false)},
        {"BinaryData", Call(x, "BinaryData", {}, true)},
    };

    if (list) {
        for (const Operation& op : operations) std::printf("%s\n", op.name.c_str());
        return 0;
    }
    auto trial = [&](const Operation& op, bool withOp) {
        const double start = Now();
        load();
        if (withOp) op.call();
        return Now() - start;
    };
    if (serve) {
        // Another program interleaves these trials with another build's.
        char line[256];
        while (std::fgets(line, sizeof line, stdin)) {
            std::string name(line);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (name.empty()) break;
            const auto op = std::find_if(operations.begin(), operations.end(),
                                         [&](const Operation& o) { return o.name == name; });
            if (op == operations.end()) throw px::Failure("unknown operation " + name);
            const double alone = trial(*op, false);
            const double with = trial(*op, !op->loadOnly);
            std::printf("%s\t%.3f\t%.3f\n", name.c_str(), alone, with);
            std::fflush(stdout);
        }
        for (const char* ext : {"jpg", "bmp", "png"}) std::remove((out + ext).c_str());
        return 0;
    }
    for (const Operation& op : operations) {
        if (!only.empty() &&
            std::none_of(only.begin(), only.end(), [&](const std::string& s) { return op.name.find(s) != std::string::npos; }))
            continue;
        // One warm-up run tells how many fit in the budget.
        const double once = trial(op, !op.loadOnly);
        const int pairs = std::clamp(int(budget / (2 * std::max(once, 1.0))), 3, 25);
        std::vector<double> alone, with;
        for (int i = 0; i < pairs; ++i) {
            alone.push_back(trial(op, false));
            if (!op.loadOnly) with.push_back(trial(op, true));
        }
        const double fastest = *std::min_element(alone.begin(), alone.end());
        const double median = op.loadOnly ? Median(alone) : Median(with) - Median(alone);
        const double minimum = op.loadOnly ? fastest : *std::min_element(with.begin(), with.end()) - fastest;
        std::printf("%s\t%.1f\t%.1f\n", op.name.c_str(), median, minimum);
        std::fflush(stdout);
    }
    for (const char* ext : {"jpg", "bmp", "png"}) std::remove((out + ext).c_str());
    return 0;
}

}  // namespace

int HostMain(const std::vector<std::string>& args) {
    host::Options options;
    std::vector<std::string> positional, only;
    double budget = 3000;
    bool list = false, serve = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--make-photo" && hasValue) {
            try {
                return MakePhoto(args[i + 1]);
            } catch (const px::Failure& f) {
                return Usage(f.what());
            }
        } else if (a == "--library" && hasValue) {
            options.library = args[++i];
        } else if (a == "--budget" && hasValue) {
            budget = std::max(1.0, std::atof(args[++i].c_str()));
        } else if (a == "--only" && hasValue) {
            only.push_back(args[++i]);
        } else if (a == "--list") {
            list = true;
        } else if (a == "--serve") {
            serve = true;
        } else if (a.compare(0, 2, "--") == 0) {
            return Usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage("a photo and a folder are needed");
    if (options.library.empty())
        options.library = px::ProgramDirectory() + px::PathSeparator() + px::ComponentLibraryName();
    int status = 2;
    try {
        status = Measure(options, positional[0], positional[1], budget, only, list, serve);
    } catch (const px::Failure& f) {
        std::fprintf(stderr, "pixolantra-speed: %s\n", f.what());
    }
    host::ReleaseComponentLibrary();
    return status;
}
