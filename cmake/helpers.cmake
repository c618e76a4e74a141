# Small build helpers shared by the subdirectories.

# zf_embed_bytes(OUT_CPP INPUT_FILE SYMBOL NAMESPACE)
# Turns a binary file into a C++ source that defines
#   extern const unsigned char NAMESPACE::SYMBOL[]; extern const unsigned NAMESPACE::SYMBOL_size;
# so a program can carry the file's bytes without a resource lookup.
function(zf_embed_bytes out_cpp input symbol ns)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out_cpp} -DSYMBOL=${symbol} -DNS=${ns}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()

# zf_add_version_header()
# The target zf_version, which (re)writes ${CMAKE_BINARY_DIR}/generated/zf_version.h from the
# VERSION file and the git commit on every build (cmake/version.cmake); the file changes only
# when the version or the commit does. ZF_GENERATED_DIR names its folder.
function(zf_add_version_header)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(ZF_GENERATED_DIR ${dir} PARENT_SCOPE)
  add_custom_target(zf_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${dir}/zf_version.h
            -P ${PROJECT_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${dir}/zf_version.h
    VERBATIM)
endfunction()

# zf_use_version(TARGET)
# Lets TARGET's sources (C++ and resource scripts) include "zf_version.h".
function(zf_use_version target)
  target_include_directories(${target} PRIVATE ${ZF_GENERATED_DIR})
  add_dependencies(${target} zf_version)
endfunction()
