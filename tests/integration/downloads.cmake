# Media download service against real loopback HTTP(S) servers; HLS through the real
# tarn-hls-downloader and ffmpeg on streams the tests make.
tarn_add_test(tst_direct_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_direct_download.cpp
              LIBS tarn_core)
if(TARGET tarn-hls-downloader AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tst_hls_download.cpp)
  tarn_add_test(tst_hls_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hls_download.cpp LIBS tarn_core)
  add_dependencies(tst_hls_download tarn-hls-downloader)
endif()
