# Update manifest, version comparison and package naming.
tarn_add_test(update_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_service_test.cpp LIBS tarn_core)
