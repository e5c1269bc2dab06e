// The host side of the add-in protocol, as the business application speaks it.
#pragma once

#include <string>
#include <vector>

#include "addin/AddInLib.h"
#include "statements.h"

namespace host {

struct Options {
    std::string library;
    bool errorLog = true;
    bool exactArgs = false;
    bool stopOnError = false;
};

// Creates the component's object from the library: the Windows backend goes
// through the registry and COM, the portable one through the library's
// class factory. False, with a message, when it cannot.
bool CreateComponent(const std::string& library, px::ComPtr<px::IUnknown>& object, std::string& error);
void ReleaseComponentLibrary();

// The portable backend's regional settings, handed to the library it loads.
void SetComponentCodePage(const std::string& codePage);
void SetComponentDecimalSeparator(const std::string& separator);
// Options that only one backend knows; false when args[i] is none of them.
bool ExtraOption(const std::vector<std::string>& args, size_t& i);

enum class Outcome { Ok, Reported, Fatal };

class Session {
public:
    explicit Session(const Options& options);
    ~Session();
    // Loads the library, creates the object, Init, GetInfo, RegisterExtensionAs.
    bool Open(std::string& error);
    // Runs one statement; Fatal for a name the component does not know.
    Outcome Run(const Statement& statement, std::string& error);
    // Done and the last Release.
    void Close();
    int Reports() const;

private:
    const Options& options_;
    px::ComPtr<px::IDispatch> connection_;
    px::ComPtr<px::IInitDone> initDone_;
    px::ComPtr<px::ILanguageExtender> extender_;
    bool open_ = false;
};

}  // namespace host
