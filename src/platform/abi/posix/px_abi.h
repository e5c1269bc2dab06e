// Calling convention and export attributes of the portable build.
#pragma once

#define PX_STDCALL
#define PX_EXPORT extern "C" __attribute__((visibility("default")))
