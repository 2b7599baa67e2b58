# nk_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s])
# One GoogleTest executable registered as one CTest test.
function(nk_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# nk_add_exports_test(NAME name LIB target EXPECTED file)
# Fails unless the shared library defines exactly the dynamic symbols listed in the file (one
# demangled name per line).
set(NK_CHECK_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
function(nk_add_exports_test)
  cmake_parse_arguments(T "" "NAME;LIB;EXPECTED" "" ${ARGN})
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${T_LIB}> -DEXPECTED=${T_EXPECTED}
                   -P ${NK_CHECK_EXPORTS_SCRIPT})
endfunction()

# nk_add_benchmark(NAME name SOURCES ... [LIBS ...])
# Google Benchmark executable; scripts/bench runs every target listed in NK_BENCHMARKS.
function(nk_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT NK_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY NK_BENCHMARKS ${B_NAME})
  get_property(all GLOBAL PROPERTY NK_BENCHMARKS)
  string(REPLACE ";" "\n" lines "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/benchmarks.txt "${lines}\n")
endfunction()

# nk_use_png(target): links the project's small PNG writer (libs/common/png_write.h) into a demo
# program or tool, defining it on first use so that any folder may ask for it.
function(nk_use_png target)
  if(NOT TARGET nk_png)
    add_library(nk_png STATIC ${PROJECT_SOURCE_DIR}/libs/common/png_write.cpp)
    target_include_directories(nk_png PUBLIC ${PROJECT_SOURCE_DIR}/libs/common)
    target_link_libraries(nk_png PUBLIC PNG::PNG)
  endif()
  target_link_libraries(${target} PRIVATE nk_png)
endfunction()

# nk_use_draw(target): links the drawing module of the tools and demos (libs/draw/nk_draw.h:
# figures and image sheets drawn with Cairo in DejaVu Sans), defining it on first use so that any
# folder may ask for it. Never linked into a kit library.
macro(_nk_find_cairo)
  if(NOT TARGET PkgConfig::NK_CAIRO)
    pkg_check_modules(NK_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo fontconfig)
  endif()
endmacro()

function(nk_use_draw target)
  if(NOT TARGET nk_draw)
    _nk_find_cairo()
    add_library(nk_draw STATIC ${PROJECT_SOURCE_DIR}/libs/draw/nk_draw.cpp)
    target_include_directories(nk_draw PUBLIC ${PROJECT_SOURCE_DIR}/libs/draw)
    target_link_libraries(nk_draw PUBLIC PkgConfig::NK_CAIRO)
  endif()
  target_link_libraries(${target} PRIVATE nk_draw)
endfunction()

# nk_add_demo_test(NAME name PICTURES file... COMMAND program [args...])
# Runs a demo program as a CTest test that passes only when the program exits with 0 and every
# listed picture is afterwards a readable PNG that is not blank (the pictures are removed first, so
# a stale output never passes). Set further properties with set_tests_properties(name ...).
# A program that is a target of this build runs through CMAKE_CROSSCOMPILING_EMULATOR when set.
function(nk_add_demo_test)
  cmake_parse_arguments(T "" "NAME" "PICTURES;COMMAND" ${ARGN})
  if(NOT TARGET nk_picture_check)
    _nk_find_cairo()
    add_executable(nk_picture_check ${PROJECT_SOURCE_DIR}/libs/draw/picture_check.cpp)
    target_link_libraries(nk_picture_check PRIVATE PkgConfig::NK_CAIRO)
  endif()
  list(GET T_COMMAND 0 program)
  if(TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    list(PREPEND T_COMMAND $<TARGET_FILE:${program}>)
    # The checker starts the program itself: in a cross build through the emulator as well.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(PREPEND T_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
  endif()
  add_test(NAME ${T_NAME} COMMAND nk_picture_check ${T_PICTURES} -- ${T_COMMAND})
endfunction()

# nk_log_source_names(source...): the sources' GRF_LOG lines name them by their base name without
# the extension ("[GPUContextAndroid(36)] ...", the names the kits' log lines carry); other sources
# log their file name with its extension. Call it in the folder that adds the sources to a target.
function(nk_log_source_names)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS GRF_LOG_SOURCE="${name}")
  endforeach()
endfunction()
