# Outside libraries, all from Debian 12 packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(GTest REQUIRED)
find_package(X11 REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

pkg_check_modules(CEGUI REQUIRED IMPORTED_TARGET CEGUI-0 CEGUI-0-IRRLICHT CEGUI-0-NULL)
pkg_check_modules(LIBXSLT REQUIRED IMPORTED_TARGET libxslt)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(XFT REQUIRED IMPORTED_TARGET xft fontconfig)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
pkg_get_variable(CEGUI_DATAFILES CEGUI-0 datafiles)

# Irrlicht ships neither pkg-config nor CMake files.
find_path(IRRLICHT_INCLUDE_DIR irrlicht.h PATH_SUFFIXES irrlicht REQUIRED)
find_library(IRRLICHT_LIBRARY Irrlicht REQUIRED)
add_library(Irrlicht::Irrlicht UNKNOWN IMPORTED)
set_target_properties(Irrlicht::Irrlicht PROPERTIES
  IMPORTED_LOCATION ${IRRLICHT_LIBRARY})
target_include_directories(Irrlicht::Irrlicht SYSTEM INTERFACE ${IRRLICHT_INCLUDE_DIR})

# CEGUI with its Irrlicht renderer (which needs Irrlicht's headers and library beside it).
add_library(tolvex_gui_deps INTERFACE)
target_link_libraries(tolvex_gui_deps INTERFACE PkgConfig::CEGUI Irrlicht::Irrlicht)
get_target_property(_cegui_inc PkgConfig::CEGUI INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(tolvex_gui_deps SYSTEM INTERFACE ${_cegui_inc})

find_package(benchmark QUIET)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_program(XVFB_RUN xvfb-run)
