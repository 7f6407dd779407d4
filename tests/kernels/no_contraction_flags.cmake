# The flags that forbid fused multiply-adds, for every compiler the project
# names, including the ones no build machine here has: Apple's Clang (every
# macOS build, MATLAB's module included), clang-cl and MSVC. Run in script
# mode: cmake -DSOURCE_DIR=<project> -P no_contraction_flags.cmake
cmake_minimum_required(VERSION 3.20)
include(${SOURCE_DIR}/cmake/NoContraction.cmake)

# compiler id | command-line variant | flags it must get
set(cases
  "GNU|GNU|-ffp-contract=off"
  "Clang|GNU|-ffp-contract=off"
  "AppleClang||-ffp-contract=off"
  "AppleClang|GNU|-ffp-contract=off"
  "IntelLLVM|GNU|-ffp-contract=off"
  "Clang|MSVC|/fp:precise /clang:-ffp-contract=off"
  "MSVC|MSVC|/fp:precise"
  "PGI||")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}|")
  list(GET fields 0 id)
  list(GET fields 1 frontend)
  list(GET fields 2 expected)
  separate_arguments(expected UNIX_COMMAND "${expected}")
  marl_no_contraction_flags(flags "${id}" "${frontend}")
  if(NOT "${flags}" STREQUAL "${expected}")
    string(APPEND failures "\n  ${id} (${frontend}): got '${flags}', want '${expected}'")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "wrong no-contraction flags:${failures}")
endif()
