// The class registry, HKEY_CLASSES_ROOT: what registration writes and what a
// host reads to find an in-process server by its ProgID.
//
// Keys are named by paths relative to HKEY_CLASSES_ROOT with '\' between the
// parts ("CLSID\{...}\InprocServer32"), compared without regard to ASCII
// case; each key may hold a default value, a string. Names and values are
// UTF-8 here; each backend keeps them in its own form.
//
// Two places hold classes: the machine's, which HKEY_CLASSES_ROOT writes to
// and which only administrators may change, and the user's own
// (HKEY_CURRENT_USER\Software\Classes), which HKEY_CLASSES_ROOT shows that
// user on top of the machine's.
//
// Backends: the Windows registry itself; in the portable build a file-backed
// store that stands in for HKEY_CLASSES_ROOT (RegistryLocation), which is
// the user's own already: there both places are that one store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/types.h"

namespace px {

enum class RegistryPlace : uint8_t {
    kClasses,      // HKEY_CLASSES_ROOT: reads see both places, writes go to the machine's
    kUserClasses,  // HKEY_CURRENT_USER\Software\Classes
};

// Creates the key (and any missing parent) if needed and sets its default
// value. False when the key cannot be created or the value cannot be set.
bool RegistrySetDefault(const std::string& key, const std::string& value,
                        RegistryPlace place = RegistryPlace::kClasses);

// The key's default value; false when the key or its default value is absent
// or cannot be read.
bool RegistryGetDefault(const std::string& key, std::string& value, RegistryPlace place = RegistryPlace::kClasses);

enum class RegistryDelete { Deleted, Absent, Failed };
// Deletes one key. A key that still has subkeys is not deleted (Failed), as
// the system refuses to delete it. A name that no key can have is Absent.
RegistryDelete RegistryDeleteKey(const std::string& key, RegistryPlace place = RegistryPlace::kClasses);

// The registry's fault seam, for tests (wine enforces no rights on the
// registry): with a hook installed, each change of a key asks it first, and
// when it answers true the change fails as a refused one does, without taking
// place. Nothing in the product installs a hook.
enum class RegistryChange : uint8_t { kWrite, kDelete };
using RegistryFaultHook = bool (*)(void* context, RegistryChange change, RegistryPlace place, const std::string& key);
void SetRegistryFaultHook(RegistryFaultHook hook, void* context);
namespace detail {
// True when a test's hook refuses the change.
bool RegistryChangeRefused(RegistryChange change, RegistryPlace place, const std::string& key);
}  // namespace detail

// Portable backend: the file that holds the store. PIXOLANTRA_REGISTRY names
// it when set; otherwise $XDG_CONFIG_HOME/pixolantra/classes, or
// $HOME/.config/pixolantra/classes. Empty when none of these is known. The
// Windows backend has no file and answers with the empty text.
std::string RegistryLocation();

// One key with its default value, as a registration table lists them.
struct RegistryEntry {
    std::string key;
    std::string value;
};

// Writes the entries in table order, each key created or opened and its
// default value set, in the machine's classes. The first entry that fails
// stops that (the entries written before it stay), and the whole table is
// written the same way in the user's own classes instead: a user who may not
// change the machine's classes registers for himself. S_OK; E_FAIL when the
// user's classes refuse an entry too.
HRESULT RegisterEntries(const std::vector<RegistryEntry>& entries);

// Deletes the entries' keys from both places, each in the reverse of table
// order so that subkeys go before their parents. A key that is absent is
// passed over; one that cannot be deleted is passed over too, and makes the
// result E_FAIL, since it stays behind. S_OK when no key is left.
HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries);

// The full path of the file of the module (library or program) whose code
// calls it, in UTF-8; empty when it cannot be found.
std::string ThisModulePath();

// The form of a library path that InprocServer32 holds: on Windows the long
// form (a path given in 8.3 parts is written out), or the short (8.3) form
// when the long one has a space and the file system gives a short one; the
// path itself when neither can be had. Portable paths have no short form and stay as they
// are, spaces included.
std::string InprocServerPath(const std::string& path);

// Parses the 38-character registry form of a GUID ("{XXXXXXXX-XXXX-XXXX-
// XXXX-XXXXXXXXXXXX}", either case); false for anything else.
bool ParseGuid(const std::string& text, GUID& guid);

// What a host finds for a ProgID: ProgID\Clsid gives the class identifier,
// CLSID\{...}\InprocServer32 the library. False when either is missing or
// malformed.
bool FindInprocServer(const std::string& progId, CLSID& clsid, std::string& library);

}  // namespace px
