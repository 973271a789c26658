# tarn-upscaler: command line, progress and failures, and its pictures against an independent
# NumPy reference (tests/support/upscaler_reference.py) on tiny inputs.

# A Python 3 that has NumPy: the one on the search path, else the system's.
find_program(TARN_PYTHON3_ON_PATH NAMES python3)
set(tarn_numpy_python "")
foreach(candidate ${TARN_PYTHON3_ON_PATH} /usr/bin/python3)
  if(EXISTS "${candidate}")
    execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE tarn_numpy_rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(tarn_numpy_rc EQUAL 0)
      set(tarn_numpy_python "${candidate}")
      break()
    endif()
  endif()
endforeach()
if(NOT tarn_numpy_python)
  message(STATUS "No Python 3 with NumPy found: the upscaler's reference comparisons will be skipped")
endif()

if(TARGET tarn-upscaler)
  tarn_add_test(tst_upscaler SOURCES tst_upscaler.cpp LIBS Qt6::Core Qt6::Gui tarn_upscaler_core)
  target_compile_definitions(tst_upscaler PRIVATE TARN_NUMPY_PYTHON="${tarn_numpy_python}")
  add_dependencies(tst_upscaler tarn-upscaler)
endif()
