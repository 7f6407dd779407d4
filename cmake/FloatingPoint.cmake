# Floating-point flags for every target of the project.
#
# GCC and Clang contract a*b+c into one fused multiply-add whenever the target
# has FMA (aarch64 always, x86-64 with -mfma or -march=native): GCC by default
# across statements, Clang (and Apple's Clang, CMAKE_<LANG>_COMPILER_ID
# "AppleClang", on every Mac, Apple silicon included) by default within one
# expression, which is where every sum of the solver forms its products.
# -ffp-contract=off forbids it. MSVC keeps separate roundings under
# /fp:precise, its default, and contracts only under /fp:fast or /fp:contract,
# so it is pinned to /fp:precise. clang-cl takes /fp:precise as Clang's
# "precise" model, which contracts within an expression again, so it gets
# Clang's own -ffp-contract=off as well.
#
# The flags are chosen per language, for each C-family language the project
# has enabled (C and C++ today, Objective-C and Objective-C++ if ever), and
# a compiler that is not known to take one of them stops the configuration
# rather than compile results of unknown rounding.
foreach(flag_var CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_C_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELEASE
                 CMAKE_C_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELWITHDEBINFO)
  if("${${flag_var}}" MATCHES "(-ffast-math|-Ofast|-march=native|-mfma|-funsafe-math-optimizations|-fassociative-math|/fp:fast|/fp:contract)")
    message(FATAL_ERROR "${flag_var} holds '${CMAKE_MATCH_1}', which changes the bits of the results; remove it.")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/NoContraction.cmake)
get_property(marl_enabled_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(lang IN ITEMS C CXX OBJC OBJCXX)
  if(NOT lang IN_LIST marl_enabled_languages)
    continue()
  endif()
  marl_no_contraction_flags(no_contraction "${CMAKE_${lang}_COMPILER_ID}"
                            "${CMAKE_${lang}_COMPILER_FRONTEND_VARIANT}")
  if(NOT no_contraction)
    message(FATAL_ERROR "The ${lang} compiler '${CMAKE_${lang}_COMPILER_ID}' has no known flag "
                        "that forbids fusing a multiply and an add; the results would not keep "
                        "their bits.")
  endif()
  foreach(flag IN LISTS no_contraction)
    add_compile_options("$<$<COMPILE_LANGUAGE:${lang}>:${flag}>")
  endforeach()
endforeach()
