# windows_stub.cmake - the extractor as a Windows console program (vrksfx-windows-x86_64.exe, vrksfx-windows-i686.exe)
#
# Included from the top-level CMakeLists.txt after the Linux stubs. One
# plain call of the mingw-w64 compiler over the core, the shared platform
# code and this layer, with no C runtime: kernel32 only, entry point
# windows_start. No -fdata-sections: the linker then keeps the emulated
# address space as initialised data and the file grows to over 1 MB.
# Built for each CPU whose mingw-w64 compiler is installed: x86-64
# (g++-mingw-w64-x86-64) and 32-bit x86 (g++-mingw-w64-i686, whose
# default CPU is the i686). Their one difference is the entry point's
# name: 32-bit Windows names C functions with a leading underscore. The
# layer is the same; libgcc gives the 32-bit one its 64-bit division and
# both the stack probe of frames over 4 KiB.
if(NOT VRK_CROSS_STUBS)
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

# vrk_windows_stub(cpu compiler-prefix entry-symbol debian-package)
function(vrk_windows_stub cpu prefix entry package)
  find_program(VRK_MINGW_GXX_${cpu} NAMES ${prefix}-g++)
  if(NOT VRK_MINGW_GXX_${cpu})
    message(STATUS "vrksfx-windows-${cpu}: not built (needs ${package}: scripts/setup.sh)")
    return()
  endif()
  set(output ${CMAKE_BINARY_DIR}/vrksfx-windows-${cpu}.exe)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VRK_MINGW_GXX_${cpu}} -x c++ -std=c++20 -Os ${VRK_WARNING_FLAGS} ${VRK_CORE_FLAGS}
            -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections
            -nostdlib -nostartfiles -static -s -Wl,--gc-sections -Wl,-e,${entry} -Wl,--subsystem,console
            ${VRKSFX_WINDOWS_INCLUDES} ${VRKSFX_WINDOWS_SOURCES} -lkernel32 -lmsvcrt -lgcc -o ${output}
    COMMAND ${CMAKE_COMMAND} -E echo "vrksfx-windows-${cpu}.exe stub:" && stat -c "%s bytes" ${output}
    DEPENDS ${VRKSFX_WINDOWS_SOURCES} ${VRK_CORE_HEADERS} ${VRK_WINDOWS_HEADERS}
            ${CMAKE_SOURCE_DIR}/src/platform/linux/far_impl.h
    COMMENT "Building the Windows (${cpu}) vrksfx stub"
    VERBATIM)
  add_custom_target(vrksfx_windows_${cpu} ALL DEPENDS ${output})
  set_property(GLOBAL APPEND PROPERTY VRK_TARGET_IMAGES "windows-${cpu}|${output}|vrksfx_windows_${cpu}")
endfunction()

vrk_windows_stub(x86_64 x86_64-w64-mingw32 windows_start g++-mingw-w64-x86-64)
vrk_windows_stub(i686 i686-w64-mingw32 _windows_start g++-mingw-w64-i686)
