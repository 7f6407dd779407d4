# Floating-point flags for every target of the project.
#
# GCC and Clang contract a*b+c into one fused multiply-add whenever the target
# has FMA (aarch64 always, x86-64 with -mfma or -march=native), and Clang does
# so by default. -ffp-contract=off forbids it. MSVC keeps separate roundings
# under /fp:precise, its default, and contracts only under /fp:fast or
# /fp:contract, so it is pinned to /fp:precise.
foreach(flag_var CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_C_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELEASE
                 CMAKE_C_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELWITHDEBINFO)
  if("${${flag_var}}" MATCHES "(-ffast-math|-Ofast|-march=native|-mfma|-funsafe-math-optimizations|-fassociative-math|/fp:fast)")
    message(FATAL_ERROR "${flag_var} holds '${CMAKE_MATCH_1}', which changes the bits of the results; remove it.")
  endif()
endforeach()

if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off)
endif()
