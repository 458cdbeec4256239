// Random documents and values of random shapes through the value mapping: lists and maps nested
// in each other, written through child states and nested containers, over whatever the document
// holds, under both strategies. An encode that succeeds decodes back to the value; any other
// outcome is an error, never a stop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "plait/log.h"
#include "tests/plait/coding_shapes.h"

using namespace inkslate::plait;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSink([](const LogRecord&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failed = testing::shapeCase(std::span<const std::uint8_t>(data, size));
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    __builtin_trap();
  }
  return 0;
}
