# The libFuzzer target of the model-file readers (fuzz_model). Included from the fuzz
# build, which uses clang; the engine is compiled here directly, with clang's OpenMP.
set(KESTO_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
find_package(pugixml REQUIRED)

add_executable(fuzz_model
  ${CMAKE_CURRENT_LIST_DIR}/FuzzModel.cpp
  ${KESTO_FUZZ_PLATFORM}
  ${KESTO_FUZZ_ROOT}/KESTOKernel/KESTO_descriptor.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/iosvm.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/utypes.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/ulinalg.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/upca.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/ucholesk.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/usvd.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/uminmax.cpp
  ${KESTO_FUZZ_ROOT}/KESTOKernel/numerics/utrigo.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/ULinAlgSparse.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMBase.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMFull.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UcGTM.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMKernels.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMSparse.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMMN.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UiGTM.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/ugtm_options.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UFileCleanup.cpp
  ${KESTO_FUZZ_ROOT}/Trelvo/UGTMXML.cpp
)
kesto_fuzz_target(fuzz_model -fopenmp=libomp)
target_link_libraries(fuzz_model PRIVATE pugixml::pugixml)
