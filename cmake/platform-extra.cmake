# The portable backend's metafile player draws with cairo, and matches fonts
# with fontconfig. Their headers only: the player loads the libraries when it
# first plays a metafile (metafile/portable/drawing_libraries_posix.h).
if(NOT WIN32)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo fontconfig freetype2)
  target_include_directories(pixolantra_platform SYSTEM PRIVATE
                             $<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(pixolantra_platform PRIVATE $<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_COMPILE_OPTIONS>)
endif()
