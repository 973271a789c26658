# Update manifest, version comparison and package naming.
tarn_add_test(tst_update_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_service.cpp LIBS tarn_core)
