# The codec libraries of the fuzz build: static builds with the fuzzer's
# coverage instrumentation and AddressSanitizer, made by
# scripts/build-fuzz-deps.sh and cached in the build tree. cairo and freetype
# still load the system's shared zlib and libpng; the definitions linked into
# the fuzz binaries take their place, from the same source version.
set(PX_FUZZ_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Prefix of the instrumented codec libraries")
if(NOT EXISTS ${PX_FUZZ_DEPS}/lib/libgif.a)
  execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-fuzz-deps.sh ${PX_FUZZ_DEPS}
                  RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "Building the instrumented codec libraries failed")
  endif()
endif()

function(px_fuzz_import name lib)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${PX_FUZZ_DEPS}/lib/${lib}
                        INTERFACE_INCLUDE_DIRECTORIES ${PX_FUZZ_DEPS}/include)
endfunction()
px_fuzz_import(ZLIB::ZLIB libz.a)
px_fuzz_import(JPEG::JPEG libjpeg.a)
px_fuzz_import(PNG::PNG libpng16.a)
set_target_properties(PNG::PNG PROPERTIES INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
px_fuzz_import(GIF::GIF libgif.a)
find_package(PkgConfig REQUIRED)
# libdeflate only writes PNG data, which no fuzz target reaches: the system's.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)
add_library(Deflate::Deflate ALIAS PkgConfig::LIBDEFLATE)
