# Fails unless the files in ACTUAL equal the committed ones in EXPECTED.
foreach(name A.txt b.txt c.txt coefficients.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ACTUAL}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${ACTUAL}/${name} differs from the committed ${EXPECTED}/${name}; "
                        "regenerate with marl-example-fit examples/fit and review the change")
  endif()
endforeach()
