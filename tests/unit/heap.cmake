# Freed heap memory given back to the system after start-up.
tarn_add_test(tst_heap_release SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_heap_release.cpp LIBS tarn_app)
