# Java side of the kits: UseJava for the classes, JUnit 5 (Debian's junit5) through CTest.
#
# nk_add_junit_test(NAME <ctest name> SOURCES <test .java files>
#                   [JARS <add_jar targets or .jar paths>] [LIBDIRS <dirs>] [DEPENDS <targets>]
#                   [LABELS ...] [JVM_ARGS ...] [ENV ...] [TIMEOUT s])
# Compiles SOURCES against JUnit Jupiter and JARS into <NAME>_tests.jar and registers the CTest
# test NAME (label "java" plus LABELS) running every test class in that jar with the JUnit console
# launcher; any failed test, or no test at all, fails it. LIBDIRS (default: the build's lib
# directory) go into LD_LIBRARY_PATH, which the JVM searches first on Linux, so System.loadLibrary
# finds the project's libraries. DEPENDS are
# native targets (JNI libraries) built before the test jar.
include_guard(DIRECTORY)

find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
include(UseJava)

set(NK_JUNIT_API_JARS
    /usr/share/java/junit-jupiter-api.jar
    /usr/share/java/junit-jupiter-params.jar
    /usr/share/java/apiguardian-api.jar
    /usr/share/java/opentest4j.jar
    /usr/share/java/junit-platform-commons.jar)
set(NK_JUNIT_CONSOLE_JAR /usr/share/java/junit-platform-console-standalone.jar)
foreach(jar ${NK_JUNIT_API_JARS} ${NK_JUNIT_CONSOLE_JAR})
  if(NOT EXISTS ${jar})
    message(FATAL_ERROR "${jar} is missing: install Debian's junit5 (scripts/setup)")
  endif()
endforeach()
# Same bytecode level for every jar of the project (a directory may add its own flags).
if(NOT CMAKE_JAVA_COMPILE_FLAGS)
  set(CMAKE_JAVA_COMPILE_FLAGS --release 17)
endif()

# The JVM the JUnit tests run in: the build's own, or in a cross build the target's JDK
# (NK_TARGET_JAVA_HOME, set by the toolchain file) under CMAKE_CROSSCOMPILING_EMULATOR, since the
# JNI libraries it loads are built for the target. The classes are compiled by the host's javac.
set(NK_JAVA_TEST_JVM ${Java_JAVA_EXECUTABLE})
if(CMAKE_CROSSCOMPILING AND NK_TARGET_JAVA_HOME)
  if(NOT EXISTS ${NK_TARGET_JAVA_HOME}/bin/java)
    message(FATAL_ERROR "${NK_TARGET_JAVA_HOME}/bin/java is missing: install the target's JDK or set -DNK_JAVA=OFF")
  endif()
  set(NK_JAVA_TEST_JVM ${CMAKE_CROSSCOMPILING_EMULATOR} ${NK_TARGET_JAVA_HOME}/bin/java)
endif()

# In a build with AddressSanitizer the JVM must load the sanitizer runtime before any instrumented
# library: JUnit tests then run with it preloaded, and with the JVM's own use of SIGSEGV left alone.
set(NK_JAVA_SANITIZER_ENV "")
if(NK_SANITIZE MATCHES "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE nk_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(NK_JAVA_SANITIZER_ENV
      "LD_PRELOAD=${nk_asan_runtime};ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
endif()

# The .jar file of an add_jar target, or the argument itself when it is a path.
function(_nk_jar_file out item)
  if(TARGET ${item})
    set(${out} $<TARGET_PROPERTY:${item},JAR_FILE> PARENT_SCOPE)
  else()
    set(${out} ${item} PARENT_SCOPE)
  endif()
endfunction()

function(nk_add_junit_test)
  cmake_parse_arguments(J "" "NAME;TIMEOUT" "SOURCES;JARS;LIBDIRS;DEPENDS;LABELS;JVM_ARGS;ENV" ${ARGN})
  if(NOT J_NAME OR NOT J_SOURCES)
    message(FATAL_ERROR "nk_add_junit_test needs NAME and SOURCES")
  endif()
  add_jar(${J_NAME}_tests
          SOURCES ${J_SOURCES}
          INCLUDE_JARS ${J_JARS} ${NK_JUNIT_API_JARS}
          OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${J_NAME})
  if(J_DEPENDS)
    add_dependencies(${J_NAME}_tests ${J_DEPENDS})
  endif()

  set(class_path $<TARGET_PROPERTY:${J_NAME}_tests,JAR_FILE>)
  foreach(item ${J_JARS})
    _nk_jar_file(jar ${item})
    string(APPEND class_path ":${jar}")
  endforeach()
  if(NOT J_LIBDIRS)
    set(J_LIBDIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  endif()
  string(REPLACE ";" ":" library_path "${J_LIBDIRS}")

  add_test(NAME ${J_NAME}
           COMMAND ${NK_JAVA_TEST_JVM}
                   -Djava.awt.headless=true
                   -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Xss2m ${J_JVM_ARGS}
                   -jar ${NK_JUNIT_CONSOLE_JAR}
                   --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests
                   --class-path ${class_path}
                   --scan-class-path $<TARGET_PROPERTY:${J_NAME}_tests,JAR_FILE>
                   --include-classname=.*)
  if(NOT J_TIMEOUT)
    set(J_TIMEOUT 300)
  endif()
  set_tests_properties(${J_NAME} PROPERTIES TIMEOUT ${J_TIMEOUT} LABELS "java;${J_LABELS}"
                       ENVIRONMENT "LD_LIBRARY_PATH=${library_path};${NK_JAVA_SANITIZER_ENV};${J_ENV}")
endfunction()
