# The include graph of the tree, checked as text:
#   cmake -DROOT=<source tree> -P include_graph.cmake
# 1. No front end includes a private header of the library. The front ends
#    are src/cli, src/gateway, tools/ and examples/: they may include the
#    public headers (include/marl), their own headers and the shared problem
#    set (src/problems), which is written over the public API. Every other
#    folder of src/ is the library's inside. An include is private when it
#    names such a folder ("kernels/panels.h"), when it resolves from the
#    including file's folder into one ("../fits/qr_fit.h"), or when it names
#    a private header by its file name alone and no front-end or public
#    header has that name (a header reached through an include directory).
# 2. The library's folders lean one way: core/ and platform/ include none of
#    the others, kernels/ only core/, fits/ not api/.
# 3. Each folder of src/ other than the front ends (core, kernels, fits,
#    platform, problems, api) has one face: the header named after it
#    (core/core.h, kernels/kernels.h, fits/fits.h, platform/platform.h,
#    problems/problems.h). Its other headers are its own: no file outside the
#    folder (in src/, tests/, bench/, fuzz/, tools/ or examples/) includes
#    one, by folder ("kernels/panels.h"), by a path that resolves into the
#    folder, or by its file name alone where no other header has that name.
#    A folder with headers must have its face. The tests of a folder's
#    private pieces reach them through the face too: every face includes the
#    headers whose declarations its interface needs.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P include_graph.cmake")
endif()

# The C and C++ files below ${ROOT}/dir, and the names that a file's include
# lines name ("kernels/kernels.h", <cstddef>).
function(sources_below dir out)
  file(GLOB_RECURSE sources ${ROOT}/${dir}/*.c ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
function(includes_of source out)
  set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
  file(STRINGS ${source} lines REGEX "${include_line}")
  list(TRANSFORM lines REPLACE "${include_line}.*$" "\\1")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

set(front_end_dirs src/cli src/gateway tools examples)
set(open_dirs cli gateway problems)

file(GLOB src_children LIST_DIRECTORIES true RELATIVE ${ROOT}/src ${ROOT}/src/*)
set(private_dirs)
foreach(child IN LISTS src_children)
  if(IS_DIRECTORY ${ROOT}/src/${child} AND NOT child IN_LIST open_dirs)
    list(APPEND private_dirs ${child})
  endif()
endforeach()
if(NOT private_dirs)
  message(FATAL_ERROR "no private folder found under ${ROOT}/src")
endif()

set(private_names)
foreach(dir IN LISTS private_dirs)
  file(GLOB_RECURSE headers ${ROOT}/src/${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    list(APPEND private_names ${name})
  endforeach()
endforeach()
set(open_names)
foreach(dir IN ITEMS include src/cli src/gateway src/problems tools examples)
  file(GLOB_RECURSE headers ${ROOT}/${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    list(APPEND open_names ${name})
  endforeach()
endforeach()

set(findings)
set(checked 0)
foreach(dir IN LISTS front_end_dirs)
  sources_below(${dir} sources)
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    get_filename_component(here ${source} DIRECTORY)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    includes_of(${source} includes)
    foreach(included IN LISTS includes)
      get_filename_component(name ${included} NAME)
      set(private FALSE)
      string(REGEX MATCH "^[^/]+" first ${included})
      if(included MATCHES "/" AND first IN_LIST private_dirs)
        set(private TRUE)
      endif()
      get_filename_component(resolved ${here}/${included} ABSOLUTE)
      if(EXISTS ${resolved})
        foreach(dir_name IN LISTS private_dirs)
          string(FIND "${resolved}" "${ROOT}/src/${dir_name}/" at)
          if(at EQUAL 0)
            set(private TRUE)
          endif()
        endforeach()
      elseif(name IN_LIST private_names AND NOT name IN_LIST open_names)
        set(private TRUE)
      endif()
      if(private)
        list(APPEND findings "${shown}: #include ${included}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "front ends include private headers of the library "
                      "(use include/marl, or add what they need to the public API):\n  ${text}")
endif()

# Each folder and the folders of src/ it must not include.
set(not_from_core kernels fits platform api)
set(not_from_platform core kernels fits api)
set(not_from_kernels fits platform api)
set(not_from_fits api)
set(layer_findings)
foreach(layer core platform kernels fits)
  sources_below(src/${layer} sources)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(line MATCHES "\"([^/\"]+)/[^\"]+\"" AND CMAKE_MATCH_1 IN_LIST not_from_${layer})
        list(APPEND layer_findings "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(layer_findings)
  list(JOIN layer_findings "\n  " text)
  message(FATAL_ERROR "the library's folders must lean one way (core <- kernels <- fits <- api, "
                      "platform beside them; docs/architecture.md):\n  ${text}")
endif()

# The faces. faced_dirs: every folder of src/ but the front ends' own.
set(faced_dirs)
set(face_findings)
set(header_count 0)
foreach(child IN LISTS src_children)
  if(IS_DIRECTORY ${ROOT}/src/${child} AND NOT child STREQUAL "cli" AND NOT child STREQUAL "gateway")
    list(APPEND faced_dirs ${child})
    file(GLOB_RECURSE headers RELATIVE ${ROOT}/src/${child} ${ROOT}/src/${child}/*.h)
    list(LENGTH headers n)
    math(EXPR header_count "${header_count} + ${n}")
    if(headers AND NOT EXISTS ${ROOT}/src/${child}/${child}.h)
      list(APPEND face_findings "src/${child}: no face header src/${child}/${child}.h")
    endif()
    # Where each header's bare name leads (for includes through an include
    # directory); a name that two folders share is left to the other forms.
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      if(DEFINED owner_of_${name})
        set(owner_of_${name} "")
      else()
        set(owner_of_${name} ${child})
      endif()
    endforeach()
  endif()
endforeach()
set(face_checked 0)
foreach(dir IN ITEMS src tests bench fuzz tools examples)
  sources_below(${dir} sources)
  foreach(source IN LISTS sources)
    math(EXPR face_checked "${face_checked} + 1")
    get_filename_component(here ${source} DIRECTORY)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    # The folder of src/ the including file is in, if any.
    set(home "")
    if(shown MATCHES "^src/([^/]+)/")
      set(home ${CMAKE_MATCH_1})
    endif()
    includes_of(${source} includes)
    foreach(included IN LISTS includes)
      # The folder and the header within it that the include names.
      set(folder "")
      set(header "")
      get_filename_component(resolved ${here}/${included} ABSOLUTE)
      set(named_folder "")
      if(included MATCHES "^([^/]+)/(.+)$")
        set(named_folder ${CMAKE_MATCH_1})
        set(named_header ${CMAKE_MATCH_2})
      endif()
      if(named_folder IN_LIST faced_dirs AND EXISTS ${ROOT}/src/${named_folder}/${named_header})
        set(folder ${named_folder})
        set(header ${named_header})
      elseif(EXISTS ${resolved})
        file(RELATIVE_PATH inside ${ROOT} ${resolved})
        if(inside MATCHES "^src/([^/]+)/(.+)$" AND CMAKE_MATCH_1 IN_LIST faced_dirs)
          set(folder ${CMAKE_MATCH_1})
          set(header ${CMAKE_MATCH_2})
        endif()
      elseif(NOT included MATCHES "/" AND DEFINED owner_of_${included})
        set(folder "${owner_of_${included}}")
        set(header ${included})
      endif()
      if(folder AND NOT folder STREQUAL home AND NOT header STREQUAL "${folder}.h")
        list(APPEND face_findings "${shown}: #include ${included} (use ${folder}/${folder}.h)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(face_findings)
  list(JOIN face_findings "\n  " text)
  message(FATAL_ERROR "a folder's headers other than its face are its own "
                      "(docs/architecture.md, \"Faces\"):\n  ${text}")
endif()

list(JOIN private_dirs ", " private_text)
list(JOIN front_end_dirs ", " front_end_text)
list(JOIN faced_dirs ", " faced_text)
message(STATUS "${checked} files of ${front_end_text} include no header of src/{${private_text}}; "
               "core, platform, kernels and fits lean one way; "
               "no file of ${face_checked} in src, tests, bench, fuzz, tools and examples includes "
               "a header of another folder of src/{${faced_text}} (${header_count} headers) "
               "but its face")
