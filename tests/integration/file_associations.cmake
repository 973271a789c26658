# File associations: the registry back end against a stand-in reg.exe (a Python script, so these run
# where /usr/bin/python3 does), the desktop entry back end against a temporary XDG data folder.
if(UNIX)
  tarn_add_test(tst_file_associations_registry
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_file_associations_registry.cpp LIBS tarn_core)
  tarn_add_test(tst_file_associations_xdg
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_file_associations_xdg.cpp LIBS tarn_core)
endif()
