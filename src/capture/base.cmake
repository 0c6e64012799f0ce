# wf_capture_base: pure byte-level code shared by live capture and the
# offline tool. It depends on nothing but the standard library, so it can be
# tested and fuzzed without libpcap or nDPI.
add_library(wf_capture_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/heuristics.cc
  ${CMAKE_CURRENT_LIST_DIR}/host_extract.cc
)
target_include_directories(wf_capture_base PUBLIC ${CMAKE_SOURCE_DIR}/src)
