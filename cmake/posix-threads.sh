# SPDX-License-Identifier: MIT
# Compiler launcher: runs the posix-thread twin of the win32-thread mingw-w64
# compiler CMake names (i686-w64-mingw32-g++-win32 -> ...-g++-posix), for the
# programs that need std::mutex, which GCC's win32 thread model lacks.
compiler=$1
shift
exec "${compiler%-win32}-posix" "$@"
