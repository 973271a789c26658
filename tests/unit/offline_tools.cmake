tarn_add_test(tst_bundled_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bundled_tools.cpp LIBS tarn_core)
tarn_add_test(tst_process_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_process_runner.cpp LIBS tarn_core)
tarn_add_test(tst_instance_folders SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_instance_folders.cpp LIBS tarn_core)
