tarn_add_test(tst_thumbnail_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_thumbnail_service.cpp
              LIBS tarn_core Qt6::Gui)
tarn_add_test(tst_ai_super_resolution_service
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ai_super_resolution_service.cpp LIBS tarn_core)
tarn_add_test(tst_interpolation_service
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_interpolation_service.cpp LIBS tarn_core)
