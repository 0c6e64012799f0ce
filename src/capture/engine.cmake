# wf_capture: classification (nDPI flow engine), packet parsing, device
# selection and live capture on libpcap, the capture manager and its routes.
# On Windows libpcap is the capture driver's wpcap.dll, loaded at run time
# (PkgConfig::PCAP gives only its headers there).
wf_platform_sources(wf_capture_sources
  COMMON
    ${CMAKE_CURRENT_LIST_DIR}/adapters.cc
    ${CMAKE_CURRENT_LIST_DIR}/capture_file.cc
    ${CMAKE_CURRENT_LIST_DIR}/local_address.cc
    ${CMAKE_CURRENT_LIST_DIR}/flow_engine.cc
    ${CMAKE_CURRENT_LIST_DIR}/packet_info.cc
    ${CMAKE_CURRENT_LIST_DIR}/stats.cc
    ${CMAKE_CURRENT_LIST_DIR}/pipeline.cc
    ${CMAKE_CURRENT_LIST_DIR}/read_loop.cc
    ${CMAKE_CURRENT_LIST_DIR}/device.cc
    ${CMAKE_CURRENT_LIST_DIR}/manager.cc
    ${CMAKE_CURRENT_LIST_DIR}/routes.cc
  LINUX
    ${CMAKE_CURRENT_LIST_DIR}/local_address_linux.cc
    ${CMAKE_CURRENT_LIST_DIR}/processors_linux.cc
    ${CMAKE_CURRENT_LIST_DIR}/pcap_source_linux.cc
    ${CMAKE_CURRENT_LIST_DIR}/device_linux.cc
  WINDOWS
    ${CMAKE_CURRENT_LIST_DIR}/local_address_windows.cc
    ${CMAKE_CURRENT_LIST_DIR}/processors_windows.cc
    ${CMAKE_CURRENT_LIST_DIR}/pcap_source_windows.cc
    ${CMAKE_CURRENT_LIST_DIR}/wpcap_windows.cc
    ${CMAKE_CURRENT_LIST_DIR}/device_windows.cc)
add_library(wf_capture STATIC ${wf_capture_sources})
target_link_libraries(wf_capture
  PUBLIC wf_capture_base wf_core wf_json wf_http wf_platform Threads::Threads
  PRIVATE wf_ndpi PkgConfig::PCAP)
if(WIN32)
  target_link_libraries(wf_capture PRIVATE iphlpapi ws2_32)
endif()
