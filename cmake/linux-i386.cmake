# Build for 32-bit Linux (gcc -m32 against Debian's i386 zlib and GoogleTest): the library and
# its native tests with 32-bit size_t and pointers, in a 2 GiB address space. Where the kernel
# runs i386 programs itself (CRUSH_I386_NATIVE) the tests run directly; elsewhere under
# qemu-i386 called by its path (CRUSH_QEMU_I386), so nothing is registered with binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")

# Libraries and headers of the i386 packages only; the compiler and tools are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)

option(CRUSH_I386_NATIVE "The kernel runs i386 programs: run the 32-bit tests without qemu" OFF)
if(NOT CRUSH_QEMU_I386)
    set(CRUSH_QEMU_I386 "$ENV{HOME}/.cache/cobaltkeep/qemu/qemu-i386-static")
endif()
set(CRUSH_QEMU_I386 "${CRUSH_QEMU_I386}" CACHE FILEPATH "qemu-i386 (static) that runs the 32-bit tests")
# A 2 GiB address space, the user space a 32-bit Windows process has (not the 4 GiB a 32-bit
# process gets on a 64-bit Linux kernel): natively as a limit on the address space, under qemu
# as its reserved guest space (-R). -L /: the loader and libraries in /lib/i386-linux-gnu.
if(CRUSH_I386_NATIVE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "prlimit;--as=2147483648;--")
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CRUSH_QEMU_I386};-L;/;-R;0x80000000")
endif()
