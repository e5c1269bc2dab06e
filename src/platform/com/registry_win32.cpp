// HKEY_CLASSES_ROOT in the system's registry. Names and values go through the
// UTF-16 functions, so a library path keeps every character the file system
// gave it, whatever the ANSI code page.
#include "com/registry.h"
#include "rtl/text.h"

#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the module that this code is linked into

namespace px {

namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string w = Utf8ToWide(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string Utf8(const std::wstring& wide) { return WideToUtf8(std::u16string(wide.begin(), wide.end())); }

class Key {
public:
    Key() = default;
    ~Key() { if (h_) ::RegCloseKey(h_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Put() { return &h_; }
    HKEY Get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// The root and the key's name under it.
HKEY Root(RegistryPlace place) {
    return place == RegistryPlace::kUserClasses ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
}
std::wstring Name(const std::string& key, RegistryPlace place) {
    return place == RegistryPlace::kUserClasses ? L"Software\\Classes\\" + Wide(key) : Wide(key);
}

}  // namespace

bool RegistrySetDefault(const std::string& key, const std::string& value, RegistryPlace place) {
    if (detail::RegistryChangeRefused(RegistryChange::kWrite, place, key)) return false;
    Key k;
    if (::RegCreateKeyExW(Root(place), Name(key, place).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, k.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring data = Wide(value);
    const DWORD bytes = DWORD((data.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(k.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes) ==
           ERROR_SUCCESS;
}

bool RegistryGetDefault(const std::string& key, std::string& value, RegistryPlace place) {
    Key k;
    if (::RegOpenKeyExW(Root(place), Name(key, place).c_str(), 0, KEY_QUERY_VALUE, k.Put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(k.Get(), nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(k.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &bytes) !=
        ERROR_SUCCESS)
        return false;
    // The stored string may or may not end with its terminator.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    value = Utf8(data);
    return true;
}

RegistryDelete RegistryDeleteKey(const std::string& key, RegistryPlace place) {
    const std::wstring name = Name(key, place);
    // Absent or present, asked first: a refused deletion of a key that is
    // not there is no key left behind.
    Key probe;
    const LONG open = ::RegOpenKeyExW(Root(place), name.c_str(), 0, KEY_QUERY_VALUE, probe.Put());
    if (open == ERROR_FILE_NOT_FOUND || open == ERROR_PATH_NOT_FOUND || open == ERROR_INVALID_PARAMETER ||
        open == ERROR_BAD_PATHNAME)
        return RegistryDelete::Absent;
    if (detail::RegistryChangeRefused(RegistryChange::kDelete, place, key)) return RegistryDelete::Failed;
    const LONG result = ::RegDeleteKeyW(Root(place), name.c_str());
    if (result == ERROR_SUCCESS) return RegistryDelete::Deleted;
    if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) return RegistryDelete::Absent;
    return RegistryDelete::Failed;
}

std::string RegistryLocation() { return {}; }

std::string ThisModulePath() {
    const HMODULE self = reinterpret_cast<HMODULE>(&__ImageBase);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(self, &buffer[0], DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return Utf8(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// GetLongPathNameW or GetShortPathNameW; empty when the system gives none.
std::wstring PathForm(DWORD(WINAPI* form)(LPCWSTR, LPWSTR, DWORD), const std::wstring& path) {
    const DWORD n = form(path.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring result(n, L'\0');
    const DWORD m = form(path.c_str(), &result[0], n);
    if (m == 0 || m >= n) return {};
    result.resize(m);
    return result;
}

}  // namespace

std::string InprocServerPath(const std::string& path) {
    std::wstring full = PathForm(&::GetLongPathNameW, Wide(path));
    if (full.empty()) full = Wide(path);
    if (full.find(L' ') == std::wstring::npos) return Utf8(full);
    const std::wstring shortForm = PathForm(&::GetShortPathNameW, full);
    return Utf8(shortForm.empty() ? full : shortForm);
}

}  // namespace px
