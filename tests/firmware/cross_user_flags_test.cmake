# A cross build configured on its own with a user's flags in CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS: they reach the compiler beside the core's flags, which the
# image targets carry, and the image they give runs on the simulated board.
#
#   cmake -DSOURCE_DIR=<repository> -DBUILD_DIR=<scratch> -DGENERATOR=<generator>
#         -DBOARDSIM=<boardsim> -P cross_user_flags_test.cmake
set(user_flags "-O0 -g")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${BUILD_DIR}")
run("configuring the cross build"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cmake/cross -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    "-DCMAKE_C_FLAGS=${user_flags}" "-DCMAKE_CXX_FLAGS=${user_flags}")
run("building the firmware" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target firmware)

# The command that compiled main.cpp has both.
file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(REGEX MATCH "\"command\": \"[^\"]*main\\.cpp[^\"]*\"" main_command "${commands}")
foreach(flag ${user_flags} -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
  string(FIND "${main_command}" " ${flag} " found)
  if(found EQUAL -1)
    message(FATAL_ERROR "main.cpp was compiled without ${flag}: ${main_command}")
  endif()
endforeach()

# Start-up, the banner and the first time lines. The bytes are compared in
# hexadecimal: CMake's own text handling would drop the carriage returns.
run("running the image" ${BOARDSIM} ${BUILD_DIR}/firmware/firmware.elf --speed max --stop-after 3s -q
    --console ${BUILD_DIR}/console.txt)
file(READ "${BUILD_DIR}/console.txt" console HEX)
string(HEX "Quindle routine!\r\n\r13:38:01 2018-11-24\r13:38:02 2018-11-24" expected)
string(FIND "${console}" "${expected}" at)
if(NOT at EQUAL 0)
  file(READ "${BUILD_DIR}/console.txt" text)
  message(FATAL_ERROR "the image built with \"${user_flags}\" printed:\n${text}")
endif()
message(STATUS "built with ${user_flags} and the core's flags; the image runs")
