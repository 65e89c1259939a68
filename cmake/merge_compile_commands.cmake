# Adds the cross build's compile commands to the host build's, so that one
# compile_commands.json at the top of the build directory covers the firmware,
# the ROM stand-in and the host programs alike.
#
#   cmake -DHOST=<build>/compile_commands.json -DCROSS=<build>/cross/compile_commands.json
#         -DCROSS_DIR=<build>/cross -P merge_compile_commands.cmake
#
# HOST is rewritten in place. Entries of an earlier merge (their directory lies
# in CROSS_DIR) are replaced, so running it again changes nothing.
foreach(input HOST CROSS)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "merge_compile_commands: ${${input}} does not exist")
  endif()
endforeach()

# Appends to `merged` the objects of the compile-commands array `json`, as
# JSON texts separated by commas; with `skip_dir`, those whose directory lies in
# it are left out. (Kept as one string: a command may hold a ";".) The twins
# built without debug information compile the same files again; their
# entries are left out too.
function(_append_entries json skip_dir)
  string(JSON count LENGTH "${json}")
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON entry GET "${json}" ${i})
    string(JSON directory GET "${entry}" directory)
    string(FIND "${directory}/" "${skip_dir}/" at)
    string(JSON command GET "${entry}" command)
    if((NOT skip_dir STREQUAL "" AND at EQUAL 0) OR command MATCHES "-nodebug\\.dir/")
      continue()
    endif()
    if(NOT merged STREQUAL "")
      string(APPEND merged ",\n")
    endif()
    string(APPEND merged "${entry}")
  endforeach()
  set(merged "${merged}" PARENT_SCOPE)
endfunction()

file(READ "${HOST}" host_json)
file(READ "${CROSS}" cross_json)
set(merged "")
_append_entries("${host_json}" "${CROSS_DIR}")
_append_entries("${cross_json}" "")
set(merged "[\n${merged}\n]\n")

if(NOT merged STREQUAL host_json)
  file(WRITE "${HOST}" "${merged}")
endif()
