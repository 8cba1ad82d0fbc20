// libFuzzer entry: load arbitrary bytes through every load entry point and
// render what loads for about six seconds (see fuzz_drive.h).
#include "fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::drive(data, size, true);
    return 0;
}
