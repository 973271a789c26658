tarn_add_test(tst_soft_shadow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_soft_shadow.cpp LIBS tarn_app)
tarn_add_test(tst_interface_font SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_interface_font.cpp LIBS tarn_app)
