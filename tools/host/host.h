// The host side of the add-in protocol, as the business application speaks it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "addin/AddInLib.h"
#include "statements.h"

namespace host {

// The component's ProgID, through which the host finds it in the registry.
constexpr char kProgId[] = "AddIn.Pixolantra";

// Whether the host registers the library it loads before it creates the
// object by the ProgID.
enum class Registration {
    // Unless the ProgID is registered to another library that exists: the
    // user's registration stays where it is (a second copy run once from a
    // downloads folder must not take the class away from the installed
    // one), and the loaded library's own class factory makes the object.
    kUnlessElsewhere,
    kAlways,  // --register
    kNever,   // --no-register: whatever the registry names
};

struct Options {
    std::string library;
    Registration registration = Registration::kUnlessElsewhere;
    bool errorLog = true;
    bool exactArgs = false;
    // Runs every statement even after a reported failure; by default the
    // run stops at the first one, as a script of the platform stops at a
    // run-time error.
    bool keepGoing = false;
};

// Creates the component's object as the business application does: loads
// the library, registers it (as options.registration says), finds the class
// by its ProgID in the registry and creates the object from the library
// registered for it; the Windows backend through the system's COM runtime,
// the portable one through the portable registry and the library's class
// factory. When the ProgID is not registered, or registered to another
// library that is left alone, it says so on standard error and creates the
// object from the loaded library's own class factory. False, with a message,
// when it cannot create the object.
bool CreateComponent(const Options& options, px::ComPtr<px::IUnknown>& object, std::string& error);

// The library that the registry names for the ProgID when that is an
// existing file other than `library`; empty otherwise (not registered,
// registered to `library` itself, or to a file that is gone).
std::string RegisteredElsewhere(const std::string& library);
// Whether to call DllRegisterServer of `library` first; when not because the
// class is registered elsewhere, says so on standard error and sets
// `elsewhere` to that library.
bool ShouldRegister(const Options& options, std::string& elsewhere);
void ReleaseComponentLibrary();

// The portable backend's regional settings, handed to the library it loads;
// the Windows backend notes that the system's settings rule there.
void SetComponentCodePage(const std::string& codePage);
void SetComponentDecimalSeparator(const std::string& separator);
// Makes the clipboard that the component reads the one this program fills:
// the system's on Windows; on the portable build a file shared with the
// library (PIXOLANTRA_CLIPBOARD), made only when a clipboard option asks for
// it and removed again by FinishClipboard, at exit, and by a signal that ends
// the program. `fill` puts the option's content on it; signals wait until it
// has returned, so that none ends the program halfway through writing the
// file. Gives what `fill` gives.
bool PrepareClipboard(const std::function<bool()>& fill);
void FinishClipboard();
// Runs the program's body; a C++ exception that leaves it (memory that ran
// out, above all) is reported as "pixolantra-host: <what>" with status 2
// instead of ending the program abnormally.
int GuardedMain(const std::function<int()>& body);
// Puts the picture of a file (a BMP as a bitmap, an EMF as an enhanced
// metafile, a GIF as "GIF Image", an icon as an icon, any other picture as a
// bitmap) or a text on the clipboard; false with a message when it cannot.
bool PutFileOnClipboard(const std::string& utf8Path, std::string& error);
bool PutTextOnClipboard(const std::string& utf8Text, std::string& error);

enum class Outcome { Ok, Reported, Fatal };

class Session {
public:
    explicit Session(const Options& options);
    ~Session();
    // Loads the library, creates the object, Init, GetInfo, RegisterExtensionAs.
    bool Open(std::string& error);
    // Runs one statement; Fatal for a name the component does not know.
    // Memory that runs out in the host itself is a fatal outcome with a
    // message, not an abnormal end.
    Outcome Run(const Statement& statement, std::string& error);
    // Done and the last Release.
    void Close();
    int Reports() const;

private:
    Outcome RunStatement(const Statement& statement, std::string& error);
    const Options& options_;
    px::ComPtr<px::IDispatch> connection_;
    px::ComPtr<px::IInitDone> initDone_;
    px::ComPtr<px::ILanguageExtender> extender_;
    bool open_ = false;
};

}  // namespace host
