# wf_capture: classification (nDPI flow engine), packet parsing, device
# selection and live capture on libpcap, the capture manager and its routes.
add_library(wf_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/local_address.cc
  ${CMAKE_CURRENT_LIST_DIR}/local_address_linux.cc
  ${CMAKE_CURRENT_LIST_DIR}/flow_engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/packet_info.cc
  ${CMAKE_CURRENT_LIST_DIR}/stats.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cc
  ${CMAKE_CURRENT_LIST_DIR}/pcap_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/device.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_linux.cc
  ${CMAKE_CURRENT_LIST_DIR}/manager.cc
  ${CMAKE_CURRENT_LIST_DIR}/routes.cc
)
target_link_libraries(wf_capture
  PUBLIC wf_capture_base wf_core wf_json wf_http wf_platform Threads::Threads
  PRIVATE wf_ndpi PkgConfig::PCAP)
