# The two flavours of the GPU code.
#   cpu  (default): CUDA sources are compiled by g++ against platform/cuda, the CPU
#                   stand-in for the CUDA runtime and driver.
#   cuda (KELMORA_CUDA=ON): nvcc builds the kernels for compute capability 7.5 (the
#                   lowest CUDA 13 supports) plus PTX; the runtime is linked statically
#                   and the driver (libcuda.so.1) is only ever loaded at run time.
#
# Targets link `kelmora::cuda` for the runtime and call kelmora_cuda_sources() for
# their .cu files.

if(KELMORA_CUDA)
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75)
  endif()
  set(CMAKE_CUDA_RUNTIME_LIBRARY Static)
  enable_language(CUDA)
  # CMake 3.25 knows no C++20 dialect for nvcc: CUDA sources are C++17 (the cuda
  # build in CI keeps them so).
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)
endif()

add_library(kelmora_cuda INTERFACE)
add_library(kelmora::cuda ALIAS kelmora_cuda)
target_include_directories(kelmora_cuda INTERFACE ${CMAKE_SOURCE_DIR}/platform/gpu/include)
if(KELMORA_CUDA)
  target_compile_definitions(kelmora_cuda INTERFACE KELMORA_CUDA=1)
  target_link_libraries(kelmora_cuda INTERFACE CUDA::cudart_static)
else()
  # Linked below, once platform/cuda has defined the stand-in library.
  target_link_libraries(kelmora_cuda INTERFACE cuda_standin)
endif()

# Adds CUDA C++ sources to a target: nvcc in the cuda flavour, g++ otherwise. The cpu
# flavour compiles them for any x86-64 (fmaf is then a library call: correct, only
# slow; the kernels' CPU backends carry the fast paths) and without contraction, so
# that only the fused multiply-adds the kernels write are fused, as nvcc does with
# explicit __fmaf_rn.
function(kelmora_cuda_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  if(KELMORA_CUDA)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
      LANGUAGE CXX COMPILE_OPTIONS "-ffp-contract=off")
  endif()
endfunction()
