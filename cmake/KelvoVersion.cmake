# The version header: the macros from project(VERSION), configured into the build tree
# (and installed), so that the number lives in the root CMakeLists.txt alone.
set(KELVO_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvo_version.h.in
  ${KELVO_GENERATED_INCLUDE_DIR}/kelvo_version.h @ONLY)
