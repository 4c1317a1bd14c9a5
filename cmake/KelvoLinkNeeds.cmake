# What a program that links the static library needs besides it: the library is C++, so a
# program linked by the C compiler has to name the C++ runtime and the maths library. Used
# for the CMake targets' link interface and for the pkg-config file's Libs.private.
set(KELVO_CXX_RUNTIME stdc++ CACHE STRING
  "C++ runtime library a C program linking the static library needs (stdc++, or c++ for libc++)")
set(KELVO_CXX_LINK_NEEDS ${KELVO_CXX_RUNTIME})
if(NOT WIN32 AND NOT APPLE)
  list(APPEND KELVO_CXX_LINK_NEEDS m)
endif()
set(KELVO_PKGCONFIG_LIBS_PRIVATE "")
foreach(library ${KELVO_CXX_LINK_NEEDS})
  string(APPEND KELVO_PKGCONFIG_LIBS_PRIVATE " -l${library}")
endforeach()
string(STRIP "${KELVO_PKGCONFIG_LIBS_PRIVATE}" KELVO_PKGCONFIG_LIBS_PRIVATE)
