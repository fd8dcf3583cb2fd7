# cross_stubs.cmake - the Linux extractor stub for every Debian CPU, by the shipped stub's own compiler line
#
# Included from the top-level CMakeLists.txt after the native stub's
# variables are set (VRKSFX_FLAGS, VRKSFX_INCLUDE_FLAGS, VRKSFX_ALL_SOURCES,
# VRKSFX_STUB_DEPENDS). Each CPU's stub is the same single compiler call with
# that CPU's cross compiler and the musl specs file of its musl-dev:ARCH
# package (riscv64: the musl that scripts/setup.sh builds from Debian's
# source package into /usr/local). A CPU whose compiler or musl is missing
# is left out with one status line; `vrk sfx --target` then says so.
#
# Every built image is recorded in the global property VRK_TARGET_IMAGES as
# "target|file|build-target", which src/tool reads to embed them in vrk.

# target | compiler prefix | musl triplet | extra flags (separated by blanks)
#          | extra sources (separated by blanks, from the source folder)
#
# Where the stub would not fit 40 KiB otherwise: -z norelro on the 64 KiB
# pages of aarch64 and ppc64el, where RELRO pads the writable segment to a
# page boundary (32 KiB of zeros); -z noseparate-code on i386, where the
# code's own page-aligned segment costs two pages (45,892 bytes against
# 37,656; read-only data then shares the code's segment, as before
# binutils 2.31). The others keep the defaults. ppc64el stays over 40 KiB
# either way: its code alone is 38 KiB (fixed-width instructions and TOC
# loads for every global); with the LZMA decoder and the tree reader it
# passed 64 KiB (68,448 bytes), and -flto, which lets its calls between
# files go without TOC saves and stubs, brings it to 62,800.
#
# linux-armv6 is the armhf compiler told to make ARM-mode ARMv6 code with
# VFPv2, what 32-bit Raspberry Pi OS is built for (the Pi 1 and Zero),
# against a musl that scripts/setup.sh builds with the same flags. Its
# specs file leaves out gcc's crtbegin, crtend and libgcc, which are ARMv7
# Thumb-2 code here, so arm_division.cpp brings the division helpers. It
# is a target of its own because ARMv6 code would cost the armhf stub 12 KB
# (a quarter more): gcc has no Thumb-1 code for the hard-float ABI, and ARM
# mode is larger than Thumb-2.
set(VRK_LINUX_CPUS
  "linux-x86_64|x86_64-linux-gnu|x86_64-linux-musl|"
  "linux-i386|i686-linux-gnu|i386-linux-musl|-Wl,-z,noseparate-code"
  "linux-aarch64|aarch64-linux-gnu|aarch64-linux-musl|-Wl,-z,norelro"
  "linux-armhf|arm-linux-gnueabihf|arm-linux-musleabihf|"
  "linux-armv6|arm-linux-gnueabihf|armv6-linux-musleabihf|-march=armv6+fp -mfpu=vfp -mfloat-abi=hard -marm|src/platform/linux/arm_division.cpp"
  "linux-riscv64|riscv64-linux-gnu|riscv64-linux-musl|"
  "linux-ppc64el|powerpc64le-linux-gnu|powerpc64le-linux-musl|-Wl,-z,norelro -flto"
  "linux-s390x|s390x-linux-gnu|s390x-linux-musl|")

# The target name of the machine's own CPU, whose stub is build/vrksfx.
set(VRK_HOST_CPU ${CMAKE_HOST_SYSTEM_PROCESSOR})
if(VRK_HOST_CPU MATCHES "^(i.86)$")
  set(VRK_HOST_CPU i386)
elseif(VRK_HOST_CPU MATCHES "^(arm64)$")
  set(VRK_HOST_CPU aarch64)
elseif(VRK_HOST_CPU MATCHES "^armv6")
  set(VRK_HOST_CPU armv6)
elseif(VRK_HOST_CPU MATCHES "^armv")
  set(VRK_HOST_CPU armhf)
elseif(VRK_HOST_CPU MATCHES "^ppc64le$")
  set(VRK_HOST_CPU ppc64el)
endif()
set(VRK_HOST_TARGET linux-${VRK_HOST_CPU})

# vrk_linux_stub(build-target OUTPUT file COMPILER program [SPECS file] [FLAGS ...] [SOURCES ...])
function(vrk_linux_stub target)
  cmake_parse_arguments(ARG "" "OUTPUT;COMPILER;SPECS" "FLAGS;SOURCES" ${ARGN})
  set(libc)
  if(ARG_SPECS)
    set(libc -specs ${ARG_SPECS})
  endif()
  get_filename_component(name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${ARG_COMPILER} ${libc} ${VRKSFX_FLAGS} ${ARG_FLAGS} ${VRKSFX_INCLUDE_FLAGS}
            ${VRKSFX_ALL_SOURCES} ${ARG_SOURCES} -o ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E echo "${name} stub:" && stat -c "%s bytes" ${ARG_OUTPUT}
    DEPENDS ${VRKSFX_STUB_DEPENDS} ${ARG_SPECS} ${ARG_SOURCES}
    COMMENT "Building the static ${name} stub"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

set_property(GLOBAL APPEND PROPERTY VRK_TARGET_IMAGES "${VRK_HOST_TARGET}|${VRKSFX_STUB}|vrksfx_stub")

option(VRK_CROSS_STUBS "Build the extractor stub for every other CPU and Windows whose cross compiler is installed" ON)
if(VRK_CROSS_STUBS)
  foreach(cpu IN LISTS VRK_LINUX_CPUS)
    string(REPLACE "|" ";" fields "${cpu}")
    list(GET fields 0 target_name)
    list(GET fields 1 prefix)
    list(GET fields 2 triplet)
    list(GET fields 3 extra)
    set(sources)
    list(LENGTH fields field_count)
    if(field_count GREATER 4)
      list(GET fields 4 sources)
    endif()
    if(target_name STREQUAL VRK_HOST_TARGET)
      continue()
    endif()
    separate_arguments(extra UNIX_COMMAND "${extra}")
    separate_arguments(sources UNIX_COMMAND "${sources}")
    list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
    find_program(VRK_CC_${triplet} NAMES ${prefix}-gcc)
    set(specs)
    foreach(dir /usr/lib/${triplet} /usr/local/lib/${triplet})
      if(NOT specs AND EXISTS ${dir}/musl-gcc.specs)
        set(specs ${dir}/musl-gcc.specs)
      endif()
    endforeach()
    if(NOT VRK_CC_${triplet} OR NOT specs)
      message(STATUS "vrksfx-${target_name}: not built (needs ${prefix}-gcc and musl for ${triplet}: scripts/setup.sh)")
      continue()
    endif()
    set(output ${CMAKE_BINARY_DIR}/vrksfx-${target_name})
    vrk_linux_stub(vrksfx_${target_name} OUTPUT ${output} COMPILER ${VRK_CC_${triplet}} SPECS ${specs}
                   FLAGS ${extra} SOURCES ${sources})
    set_property(GLOBAL APPEND PROPERTY VRK_TARGET_IMAGES "${target_name}|${output}|vrksfx_${target_name}")
    if(target_name STREQUAL "linux-armv6")
      # tests/platforms checks the division helpers with the same compiler line.
      set(VRK_ARMV6_COMPILE ${VRK_CC_${triplet}} -specs ${specs} ${extra})
    endif()
  endforeach()
endif()
