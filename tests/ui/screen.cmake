# The player screen driven through its real QML with the fake engine and platform.
tarn_add_test(tst_player_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_player_screen.cpp LIBS tarn_app GUI)
