# Readers shared by the tests and the benchmarks. The .nl reader needs the
# AMPL Solver Library (Debian libamplsolver-dev); without it the targets that
# use it are left out.
find_path(TX_ASL_INCLUDE_DIR asl_pfgh.h PATH_SUFFIXES ampl-netlib-solvers)
find_library(TX_ASL_LIBRARY amplsolver)
if(TX_ASL_INCLUDE_DIR AND TX_ASL_LIBRARY)
  add_library(tx_nl_model STATIC ${PROJECT_SOURCE_DIR}/tests/nl_model.cpp)
  target_include_directories(tx_nl_model PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include)
  target_include_directories(tx_nl_model SYSTEM PRIVATE ${TX_ASL_INCLUDE_DIR})
  target_compile_options(tx_nl_model PRIVATE ${TARVEX_WARNING_FLAGS})
  target_link_libraries(tx_nl_model PUBLIC ${TX_ASL_LIBRARY} ${CMAKE_DL_LIBS})
else()
  message(STATUS "AMPL Solver Library not found: no .nl reader, its tests and bench_minlp are left out")
endif()
