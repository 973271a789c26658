tarn_add_test(tst_media_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_media_utils.cpp LIBS tarn_core)
tarn_add_test(tst_failure_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_failure_texts.cpp LIBS tarn_core)
tarn_add_test(tst_remembered_video_area SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_remembered_video_area.cpp LIBS tarn_core)
