#include "system/file_faults.h"

namespace px {

namespace detail {

FileFaultHook g_fileFaultHook = nullptr;
static void* g_fileFaultContext = nullptr;

FileFault AskFileFaultHook(FileOperation operation) { return g_fileFaultHook(g_fileFaultContext, operation); }

}  // namespace detail

void SetFileFaultHook(FileFaultHook hook, void* context) {
    detail::g_fileFaultContext = context;
    detail::g_fileFaultHook = hook;
}

}  // namespace px
