# download_bench: direct-download throughput of MediaDownloadService on loopback against curl in the
# same run, and the service's memory while it downloads (it must not grow with the file).
# Run it with the target bench-downloads (needs python3 and curl).
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download_bench PRIVATE tarn_core Qt6::Test)
target_include_directories(download_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(download_bench PRIVATE TARN_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
add_custom_target(bench-downloads COMMAND download_bench DEPENDS download_bench USES_TERMINAL)
