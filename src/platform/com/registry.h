// The class registry, HKEY_CLASSES_ROOT: what registration writes and what a
// host reads to find an in-process server by its ProgID.
//
// Keys are named by paths relative to HKEY_CLASSES_ROOT with '\' between the
// parts ("CLSID\{...}\InprocServer32"), compared without regard to ASCII
// case; each key may hold a default value, a string. Names and values are
// UTF-8 here; each backend keeps them in its own form.
//
// Backends: the Windows registry itself; in the portable build a file-backed
// store that stands in for HKEY_CLASSES_ROOT (RegistryLocation).
#pragma once

#include <string>
#include <vector>

#include "com/types.h"

namespace px {

// Creates the key (and any missing parent) if needed and sets its default
// value. False when the key cannot be created or the value cannot be set.
bool RegistrySetDefault(const std::string& key, const std::string& value);

// The key's default value; false when the key or its default value is absent
// or cannot be read.
bool RegistryGetDefault(const std::string& key, std::string& value);

enum class RegistryDelete { Deleted, Absent, Failed };
// Deletes one key. A key that still has subkeys is not deleted (Failed), as
// the system refuses to delete it.
RegistryDelete RegistryDeleteKey(const std::string& key);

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
// default value set. The first entry that fails stops the registration; the
// entries written before it stay. S_OK, or E_FAIL.
HRESULT RegisterEntries(const std::vector<RegistryEntry>& entries);

// Deletes the entries' keys in the reverse of table order, so that subkeys go
// before their parents. A key that is absent or cannot be deleted is passed
// over: S_OK.
HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries);

// The full path of the file of the module (library or program) whose code
// calls it, in UTF-8; empty when it cannot be found.
std::string ThisModulePath();

// The form of a library path that InprocServer32 holds: on Windows the short
// (8.3) form when the path has a space and the file system gives one; the
// path itself otherwise. Portable paths have no short form and stay as they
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
