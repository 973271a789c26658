# The player's command line and the sources handed to it from outside.
tarn_add_test(tst_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_command_line.cpp
    ${CMAKE_SOURCE_DIR}/src/runner/command_line.cpp LIBS tarn_core)
target_include_directories(tst_command_line PRIVATE ${CMAKE_SOURCE_DIR}/src/runner)
