# Freed heap memory given back to the system after start-up.
tarn_add_test(tst_heap_release SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_heap_release.cpp LIBS tarn_app)
# The libraries' dynamic-linking tables given back after start-up, and still read when needed.
tarn_add_test(tst_loader_tables_release SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loader_tables_release.cpp LIBS tarn_app)
