# The codec libraries of the Windows build: static cross builds made by
# scripts/build-win32-deps.sh, cached in the build tree.
set(PX_WIN32_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Prefix of the cross-built codec libraries")
if(NOT EXISTS ${PX_WIN32_DEPS}/lib/libgif.a OR NOT EXISTS ${PX_WIN32_DEPS}/lib/libdeflate.a)
  execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-win32-deps.sh ${PX_WIN32_DEPS}
                  RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "Building the Windows codec libraries failed")
  endif()
endif()

function(px_static_import name lib)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib}
                        INTERFACE_INCLUDE_DIRECTORIES ${PX_WIN32_DEPS}/include)
endfunction()
px_static_import(ZLIB::ZLIB /usr/i686-w64-mingw32/lib/libz.a)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES /usr/i686-w64-mingw32/include)
px_static_import(JPEG::JPEG ${PX_WIN32_DEPS}/lib/libjpeg.a)
px_static_import(PNG::PNG ${PX_WIN32_DEPS}/lib/libpng16.a)
set_target_properties(PNG::PNG PROPERTIES INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
px_static_import(GIF::GIF ${PX_WIN32_DEPS}/lib/libgif.a)
px_static_import(Deflate::Deflate ${PX_WIN32_DEPS}/lib/libdeflate.a)
