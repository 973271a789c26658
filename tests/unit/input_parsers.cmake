# Parsers of files and replies from outside, on crafted input: counts, sizes and offsets at their
# limits give a clear failure, never an overflow.
tarn_add_test(tst_hls_playlist
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hls_playlist.cpp
            ${CMAKE_SOURCE_DIR}/src/tools/hls_downloader/hls_playlist.cpp)
target_include_directories(tst_hls_playlist PRIVATE ${CMAKE_SOURCE_DIR}/src/tools/hls_downloader)

tarn_add_test(tst_model_readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_model_readers.cpp LIBS tarn_upscaler_core)
