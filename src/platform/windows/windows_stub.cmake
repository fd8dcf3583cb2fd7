# windows_stub.cmake - the extractor as a Windows console program (vrksfx-windows-x86_64.exe)
#
# Included from the top-level CMakeLists.txt after the Linux stubs. One
# plain call of the mingw-w64 compiler over the core, the shared platform
# code and this layer, with no C runtime: kernel32 only, entry point
# windows_start. No -fdata-sections: the linker then keeps the emulated
# address space as initialised data and the file grows to over 1 MB.
# Built only where g++-mingw-w64-x86-64 is installed.
if(NOT VRK_CROSS_STUBS)
  return()
endif()
find_program(VRK_MINGW_GXX NAMES x86_64-w64-mingw32-g++)
if(NOT VRK_MINGW_GXX)
  message(STATUS "vrksfx-windows-x86_64: not built (needs g++-mingw-w64-x86-64: scripts/setup.sh)")
  return()
endif()

set(VRKSFX_WINDOWS_SOURCES src/driver/main.cpp ${VRK_CORE_SOURCES}
    src/platform/format.cpp src/platform/dos_time.cpp src/platform/device_names.cpp src/platform/emulated_memory.cpp src/platform/unique_name.cpp
    src/platform/windows/platform_windows.cpp)
list(TRANSFORM VRKSFX_WINDOWS_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
set(VRKSFX_WINDOWS_INCLUDES ${VRK_CORE_INCLUDES})
list(TRANSFORM VRKSFX_WINDOWS_INCLUDES REPLACE "/src/platform/linux$" "/src/platform/windows")
list(TRANSFORM VRKSFX_WINDOWS_INCLUDES PREPEND -I)
file(GLOB VRK_WINDOWS_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.h)

set(VRKSFX_WINDOWS ${CMAKE_BINARY_DIR}/vrksfx-windows-x86_64.exe)
add_custom_command(
  OUTPUT ${VRKSFX_WINDOWS}
  COMMAND ${VRK_MINGW_GXX} -x c++ -std=c++20 -Os ${VRK_WARNING_FLAGS} ${VRK_CORE_FLAGS}
          -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections
          -nostdlib -nostartfiles -static -s -Wl,--gc-sections -Wl,-e,windows_start -Wl,--subsystem,console
          ${VRKSFX_WINDOWS_INCLUDES} ${VRKSFX_WINDOWS_SOURCES} -lkernel32 -lmsvcrt -lgcc -o ${VRKSFX_WINDOWS}
  COMMAND ${CMAKE_COMMAND} -E echo "vrksfx-windows-x86_64.exe stub:" && stat -c "%s bytes" ${VRKSFX_WINDOWS}
  DEPENDS ${VRKSFX_WINDOWS_SOURCES} ${VRK_CORE_HEADERS} ${VRK_WINDOWS_HEADERS}
          ${CMAKE_SOURCE_DIR}/src/platform/linux/far_impl.h
  COMMENT "Building the Windows vrksfx stub"
  VERBATIM)
add_custom_target(vrksfx_windows_x86_64 ALL DEPENDS ${VRKSFX_WINDOWS})
set_property(GLOBAL APPEND PROPERTY VRK_TARGET_IMAGES "windows-x86_64|${VRKSFX_WINDOWS}|vrksfx_windows_x86_64")
