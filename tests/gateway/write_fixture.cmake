# Writes the inputs and the expected results of the module tests from the
# Linux library: problems.txt (the test problems), digest.txt (what the
# library gives for each, from marl-problem-digest) and edge.txt (the
# problem of the edge-call tests with its solution).
foreach(var WRITER DIGEST OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${WRITER} OUTPUT_FILE ${OUT}/problems.txt RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WRITER} failed: ${rc}")
endif()
execute_process(COMMAND ${WRITER} --edge OUTPUT_FILE ${OUT}/edge.txt RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WRITER} --edge failed: ${rc}")
endif()
execute_process(COMMAND ${DIGEST} OUTPUT_FILE ${OUT}/digest.txt RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DIGEST} failed: ${rc}")
endif()
