# Files and links dropped on the player screen.
tarn_add_test(tst_drop_to_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_drop_to_open.cpp LIBS tarn_app GUI)
