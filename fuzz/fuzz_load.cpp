// libFuzzer entry: loading only, through every load entry point, thousands of
// inputs a second (see fuzz_drive.h).
#include "fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::drive(data, size, false);
    return 0;
}
