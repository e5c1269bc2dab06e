/* Runs the command line that follows its own name as a program of its own
 * and, once that program has ended, prints "wine_marked: end STATUS" (its
 * exit code) on standard output: the closing mark that scripts/wine_marked.py
 * requires. A wineserver that goes away ends this process before the mark.
 * The rest of the line is handed on as it is, so the program parses exactly
 * the arguments that wine would have given it directly. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void Mark(unsigned long status) {
    char text[64];
    DWORD written;
    const int n = snprintf(text, sizeof text, "wine_marked: end %lu\r\n", status);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)n, &written, NULL);
}

int main(void) {
    const wchar_t* rest = GetCommandLineW();
    /* Past this program's own name, read as the C runtime reads argv[0]. */
    if (*rest == L'"') {
        for (++rest; *rest && *rest != L'"'; ++rest) {}
        if (*rest) ++rest;
    } else {
        while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
    }
    while (*rest == L' ' || *rest == L'\t') ++rest;
    if (!*rest) {
        fputs("usage: wine_marked.exe PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    wchar_t* line = _wcsdup(rest); /* CreateProcessW may write into it */
    STARTUPINFOW start = {sizeof start};
    start.dwFlags = STARTF_USESTDHANDLES;
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* into[3] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
    for (int i = 0; i < 3; ++i) {
        *into[i] = GetStdHandle(which[i]);
        if (*into[i] && *into[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(*into[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process;
    if (!line || !CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &process)) {
        fprintf(stderr, "wine_marked: cannot start %ls (error %lu)\n", rest, (unsigned long)GetLastError());
        fflush(stderr);
        Mark(127);
        return 127;
    }
    DWORD status = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    Mark(status);
    return (int)status;
}
