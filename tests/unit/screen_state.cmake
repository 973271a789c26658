tarn_add_test(tst_player_screen_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_player_screen_state.cpp LIBS tarn_app)
tarn_add_test(tst_app_root SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_root.cpp LIBS tarn_app)
tarn_add_test(tst_player_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_player_actions.cpp LIBS tarn_app)
target_compile_definitions(tst_player_actions PRIVATE TARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
