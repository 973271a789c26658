# Download naming rules, progress-line parsing and the HLS downloader's command line.
tarn_add_test(tst_download_names SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_download_names.cpp LIBS tarn_core)
