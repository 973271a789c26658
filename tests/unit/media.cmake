tarn_add_test(tst_media_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_media_utils.cpp LIBS tarn_core)
