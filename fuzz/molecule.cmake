# The libFuzzer target of the SD record readers (fuzz_sdf). Included from the fuzz build,
# which uses clang; the sources are compiled here directly, without OpenMP.
set(KESTO_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_executable(fuzz_sdf
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSDF.cpp
  ${KESTO_FUZZ_ROOT}/Molecule/U_TYPE_GRAPHES.cpp
  ${KESTO_FUZZ_ROOT}/Molecule/U_GRAPHES.cpp
  ${KESTO_FUZZ_ROOT}/Molecule/unitAtomAndBondType.cpp
  ${KESTO_FUZZ_ROOT}/Molecule/UnitMoleculeBase.cpp
  ${KESTO_FUZZ_ROOT}/Molecule/UnitMoleculeGraphic.cpp
  ${KESTO_FUZZ_ROOT}/Platform/PlatformErrors.cpp
  ${KESTO_FUZZ_ROOT}/Platform/FPGuard.cpp
  ${KESTO_FUZZ_ROOT}/Platform/FatalGuard.cpp
  ${KESTO_FUZZ_ROOT}/Platform/StdOut.cpp
  ${KESTO_FUZZ_ROOT}/Platform/StringList.cpp
  ${KESTO_FUZZ_ROOT}/Platform/FileReader.cpp
)
target_include_directories(fuzz_sdf PRIVATE ${KESTO_FUZZ_ROOT})
target_compile_features(fuzz_sdf PRIVATE cxx_std_20)
set(KESTO_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined)
target_compile_options(fuzz_sdf PRIVATE ${KESTO_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g -O1 -ffp-contract=off)
target_link_options(fuzz_sdf PRIVATE ${KESTO_FUZZ_SANITIZERS})

# Seeds for the run: a few small records.
set(KESTO_FUZZ_SDF_CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sdf)
