// A copy that stops half way and waits to be killed: it loads the simulator,
// starts one copy and, at the copy's first progress report, says "copying" on
// standard output and sleeps until the process ends.
//   connsim_copy_child FARM IDENTIFIER OPTIONS FILENAME SOURCE TARGET
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/ConnApi.h"

namespace {

std::u16string U16(const char* text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));  // ASCII arguments
    return out;
}
const FxChar* Fx(const std::u16string& s) { return reinterpret_cast<const FxChar*>(s.c_str()); }

uint32_t CONNAPI Stall(uint32_t event, uint32_t, uint32_t, uint32_t) {
    if (event == 0x200) {
        std::fputs("copying\n", stdout);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fputs("usage: connsim_copy_child FARM IDENTIFIER OPTIONS FILENAME SOURCE TARGET\n", stderr);
        return 2;
    }
    ::setenv("CONNSIM_FARM", argv[1], 1);
    if (ConnAPI_10(10, 0, 0) != 0) return 1;
    const std::u16string id = U16(argv[2]), name = U16(argv[4]), source = U16(argv[5]), target = U16(argv[6]);
    uint32_t one = 1, zero = 0, fileSystem = 0;
    if (ConnAPI_300(Fx(id), &one, &fileSystem, &zero) != 0) return 1;
    if (ConnAPI_302(fileSystem, 0, &Stall) != 0) return 1;
    const uint32_t r = ConnAPI_318(fileSystem, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)), Fx(name),
                                   Fx(source), Fx(target));
    std::printf("copy returned %#x\n", r);
    return 1;
}
