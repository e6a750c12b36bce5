# The batch benchmark run on three files: every path signs every file into a valid copy. A smoke
# run only; its figures are not checked (benchmarks are not timed tests).
add_test(NAME batch_bench_smoke
  COMMAND /usr/bin/env ${ZS_TEST_ENV} FILES=3 RUNS=1 PREBUILT=1
          ${CMAKE_SOURCE_DIR}/tools/bench/batch-bench.sh ${CMAKE_BINARY_DIR})
set_tests_properties(batch_bench_smoke PROPERTIES TIMEOUT 300)
