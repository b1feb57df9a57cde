# The Qt-free layers (base, array runtime and bridge, core) and what they need. The main
# build and the fuzz build (tools/fuzz) both define them from here.
get_filename_component(ORVANE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-ewmh xcb-icccm xcb-dpms)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(NETWORK_AUDIO REQUIRED IMPORTED_TARGET shout opus ogg)

set(ORVANE_WARNINGS -Wall -Wextra)
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNINGS -Werror)
endif()

configure_file(${ORVANE_SOURCE_ROOT}/app/Sources/Orvane/Shell/BundleInfoConstants.h.in
               ${CMAKE_BINARY_DIR}/generated/BundleInfoConstants.h @ONLY)

# One source list per layer; a new unit in a subsystem folder needs no edit here.
function(orvane_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ORVANE_SOURCE_ROOT}/${dir}/*.cpp ${ORVANE_SOURCE_ROOT}/${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Base: the error type and file access every layer shares.
orvane_glob(BASE_SOURCES app/Sources/OrvaneBase)
add_library(orvane_base OBJECT ${BASE_SOURCES})
target_include_directories(orvane_base PUBLIC ${ORVANE_SOURCE_ROOT}/app/Sources)
target_compile_options(orvane_base PRIVATE ${ORVANE_WARNINGS})
set_target_properties(orvane_base PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Inference bridge and the array runtime behind it (no Qt).
orvane_glob(MLX_SOURCES app/Sources/COrvaneMLX)
add_library(orvane_mlx OBJECT ${MLX_SOURCES})
target_include_directories(orvane_mlx PUBLIC ${ORVANE_SOURCE_ROOT}/app/Sources)
target_link_libraries(orvane_mlx PUBLIC orvane_base nlohmann_json::nlohmann_json Eigen3::Eigen
                      PkgConfig::FLUIDSYNTH Threads::Threads)
target_compile_options(orvane_mlx PRIVATE ${ORVANE_WARNINGS})
set_target_properties(orvane_mlx PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Release notes: the catalog and the What's New tracker; plain C++, no other dependency.
orvane_glob(RELEASE_NOTES_SOURCES app/Sources/OrvaneReleaseNotes)
add_library(OrvaneReleaseNotes STATIC ${RELEASE_NOTES_SOURCES})
target_include_directories(OrvaneReleaseNotes PUBLIC ${ORVANE_SOURCE_ROOT}/app/Sources)
target_compile_options(OrvaneReleaseNotes PRIVATE ${ORVANE_WARNINGS})
set_target_properties(OrvaneReleaseNotes PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Core: everything that makes sound or reads the user's context, free of Qt.
orvane_glob(CORE_SOURCES
  app/Sources/Orvane/Shell app/Sources/Orvane/Stations app/Sources/Orvane/Signals
  app/Sources/Orvane/Harmony app/Sources/Orvane/Engine app/Sources/Orvane/Audio
  app/Sources/Orvane/Models app/Sources/Orvane/Updates)
add_library(orvane_core OBJECT ${CORE_SOURCES})
target_include_directories(orvane_core PUBLIC ${ORVANE_SOURCE_ROOT}/app/Sources ${ORVANE_SOURCE_ROOT}/app/Sources/Orvane
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(orvane_core PUBLIC orvane_mlx OrvaneReleaseNotes nlohmann_json::nlohmann_json Eigen3::Eigen
  PkgConfig::PULSE PkgConfig::ICAL PkgConfig::XCB PkgConfig::CURL PkgConfig::SODIUM PkgConfig::PUGIXML
  PkgConfig::SNDFILE PkgConfig::GLIB PkgConfig::NETWORK_AUDIO Threads::Threads)
target_compile_options(orvane_core PRIVATE ${ORVANE_WARNINGS})

# Object libraries hand their objects only to what links them directly: executables list
# every layer they need.
set(ORVANE_CORE_LAYERS orvane_base orvane_mlx orvane_core)
