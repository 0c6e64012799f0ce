# The Windows build's dependencies, as the targets the folders link on Linux.
# Boost, nlohmann-json and fmt are used header-only from WF_WIN_INCLUDE, a
# folder holding only those trees and libpcap's headers (scripts/build-windows.sh fills it
# from Debian's packages), so the cross compiler never sees /usr/include.
# SQLite is the amalgamation in third_party/sqlite and nDPI the library in
# third_party/ndpi, both compiled here with their own settings (the service's
# Windows definitions below do not reach them).
set(WF_WIN_INCLUDE "" CACHE PATH "Folder with boost/, nlohmann/ and fmt/ for the Windows build")
foreach(tree boost nlohmann fmt pcap)
  if(NOT EXISTS "${WF_WIN_INCLUDE}/${tree}")
    message(FATAL_ERROR "WF_WIN_INCLUDE (${WF_WIN_INCLUDE}) lacks ${tree}/: run scripts/build-windows.sh")
  endif()
endforeach()

add_library(wf_win_headers INTERFACE)
target_include_directories(wf_win_headers SYSTEM INTERFACE "${WF_WIN_INCLUDE}")
add_library(Boost::headers ALIAS wf_win_headers)
add_library(nlohmann_json::nlohmann_json ALIAS wf_win_headers)

add_library(wf_win_fmt INTERFACE)
target_link_libraries(wf_win_fmt INTERFACE wf_win_headers)
target_compile_definitions(wf_win_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS wf_win_fmt)

add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/sqlite ${CMAKE_BINARY_DIR}/third_party/sqlite)
add_library(SQLite::SQLite3 ALIAS wf_sqlite3)

# nDPI 4.2, vendored in third_party/ndpi, under the name the Linux build
# gives Debian's libndpi (PkgConfig::NDPI).
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/ndpi ${CMAKE_BINARY_DIR}/third_party/ndpi)

# libpcap's headers only: the capture driver's wpcap.dll is loaded at run
# time (src/capture/pcap_source_windows.cc), never linked.
add_library(wf_win_pcap_headers INTERFACE)
target_link_libraries(wf_win_pcap_headers INTERFACE wf_win_headers)
add_library(PkgConfig::PCAP ALIAS wf_win_pcap_headers)

# Windows 10 API level; Unicode (W) entry points; a windows.h without min/max
# macros or the rarely used parts. Everything linked in: the .exe needs no
# mingw DLLs next to it.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)
