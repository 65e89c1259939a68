# Cross toolchain for the Cortex-M4F images (Debian's gcc-arm-none-eabi).
#
# Only the tools are named here. The core's flags (-mcpu, -mthumb, -mfpu,
# -mfloat-abi) are carried by the image targets themselves, so that flags a
# user adds through CMAKE_C_FLAGS or CMAKE_CXX_FLAGS come on top of them
# instead of replacing them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")
# Try-compiles must not need a linker script or start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
