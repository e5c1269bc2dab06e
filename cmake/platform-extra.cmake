# The portable backend's metafile player draws with cairo, and matches fonts
# with fontconfig.
if(NOT WIN32)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo fontconfig freetype2)
  target_link_libraries(pixolantra_platform PUBLIC PkgConfig::CAIRO)
endif()
