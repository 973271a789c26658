# The update flow and the file association settings of the screen state, against a real HTTPS server.
tarn_add_test(tst_update_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_flow.cpp LIBS tarn_app)
tarn_add_test(tst_file_association_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_file_association_flow.cpp LIBS tarn_app)
