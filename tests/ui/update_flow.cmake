# The update flow and the file association settings through the real QML on a real X server.
tarn_add_test(tst_update_flow_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_flow_screen.cpp LIBS tarn_app GUI)
