# marl_no_contraction_flags(OUT ID FRONTEND): the flags that forbid a compiler
# to fuse a multiply and an add, for a compiler of CMAKE_<LANG>_COMPILER_ID
# ID whose command line is CMAKE_<LANG>_COMPILER_FRONTEND_VARIANT FRONTEND
# ("MSVC" for clang-cl, "GNU" or empty otherwise); empty for a compiler that
# is not known. Kept apart from FloatingPoint.cmake, which applies them, so
# that a test can run it in script mode for compilers this machine lacks.
function(marl_no_contraction_flags out id frontend)
  if(id STREQUAL "MSVC")
    set(flags /fp:precise)
  elseif(id MATCHES "^(Clang|AppleClang|IntelLLVM)$" AND frontend STREQUAL "MSVC")
    set(flags /fp:precise /clang:-ffp-contract=off)
  elseif(id MATCHES "^(GNU|Clang|AppleClang|IntelLLVM)$")
    set(flags -ffp-contract=off)
  else()
    set(flags "")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
