# Cross build for aarch64 Linux on a Debian x86-64 host: Debian's cross compiler
# (g++-aarch64-linux-gnu), the arm64 libraries installed through multiarch (dpkg
# --add-architecture arm64) and qemu user-mode emulation to run the built programs and tests.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# scripts/test-arm64 installs the packages, builds and runs the whole suite this way.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and CMake packages come from the multiarch tree (/usr/lib/aarch64-linux-gnu,
# /usr/include/aarch64-linux-gnu and the shared /usr/include); programs (flatc, javac, nm
# wrappers) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs built here run under qemu. Without -L: the arm64 C library of multiarch and its loader
# (/lib/ld-linux-aarch64.so.1) are found at their usual paths; mixing in the cross package's own
# loader (-L /usr/aarch64-linux-gnu) makes thread creation hang.
find_program(NK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NK_QEMU_AARCH64})

# The JNI libraries are arm64: link against the arm64 JVM and run the JUnit tests in it (under
# qemu); the Java classes are still compiled by the host's javac.
set(NK_TARGET_JAVA_HOME /usr/lib/jvm/java-17-openjdk-arm64 CACHE PATH "JDK of the target processor")
if(EXISTS ${NK_TARGET_JAVA_HOME}/lib/server/libjvm.so)
  set(JAVA_JVM_LIBRARY ${NK_TARGET_JAVA_HOME}/lib/server/libjvm.so CACHE FILEPATH "")
  set(JAVA_INCLUDE_PATH ${NK_TARGET_JAVA_HOME}/include CACHE PATH "")
  set(JAVA_INCLUDE_PATH2 ${NK_TARGET_JAVA_HOME}/include/linux CACHE PATH "")
endif()
