# dos_sizes.cmake - print an MS-DOS program's code and data sizes from its link map
#   cmake -DMAP=file.map -DIMAGE=file.exe -P dos_sizes.cmake
# The linker script already refuses code or data beyond 64 KiB; this shows
# how much room is left.
file(READ ${MAP} map)
foreach(name __code_size __data_file_size __bss_end __near_heap_start __near_heap_end __stack_top __data_group_size)
  string(REGEX MATCH "0x([0-9a-f]+) +${name} = " found "${map}")
  if(NOT found)
    message(FATAL_ERROR "dos_sizes: ${name} not in ${MAP}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR heap "${__near_heap_end} - ${__near_heap_start}")
math(EXPR stack "${__stack_top} - ${__near_heap_end}")
file(SIZE ${IMAGE} image)
get_filename_component(shown ${IMAGE} NAME)
message(STATUS "${shown}: ${image} bytes; code ${__code_size} of 65536 bytes; "
               "data ${__bss_end} bytes (${__data_file_size} initialised) + stack ${stack} + near heap ${heap} "
               "= data group ${__data_group_size} bytes")
if(__code_size GREATER 65536 OR __data_group_size GREATER 65536)
  message(FATAL_ERROR "${shown}: code or data beyond 64 KiB")
endif()
