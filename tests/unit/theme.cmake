tarn_add_test(tst_soft_shadow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_soft_shadow.cpp LIBS tarn_app)
