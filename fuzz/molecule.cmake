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
  ${KESTO_FUZZ_PLATFORM}
)
kesto_fuzz_target(fuzz_sdf)

# Seeds for the run: a few small records.
set(KESTO_FUZZ_SDF_CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sdf)
