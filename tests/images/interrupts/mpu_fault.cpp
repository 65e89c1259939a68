// The MPU as firmware sets it: region 0 lets everyone read and write all of
// SRAM, region 1 over g_aui32Guarded (32 bytes) lets no one. A store there
// faults into MemManageISR, which prints MMFAR and CFSR on ITM port 0, reads
// the word (the store has not happened) and turns the MPU off; the store then
// goes through. Region 1 is then made privileged-only, and the thread drops
// its privilege (CONTROL.nPRIV) and stores there again: the handler gives
// the thread its privilege back and the store goes through. The image ends in
// MpuDone.

#include <cstdint>

#include "core_units.h"

extern "C" {
__attribute__((aligned(32))) volatile std::uint32_t g_aui32Guarded[8] = {0x11111111, 0x22222222};
}

struct FaultView
{
    std::uint32_t ui32Mmfar;
    std::uint32_t ui32Cfsr;
    std::uint32_t ui32Seen;  // the word the store faulted on, as it was
};

volatile FaultView g_asFaults[2];
volatile std::uint32_t g_ui32Faults;

extern "C" __attribute__((noinline)) void MpuDone() { __asm volatile("" ::: "memory"); }

namespace
{
void ItmPuts(const char* pcText)
{
    for (; *pcText != '\0'; ++pcText)
    {
        ItmPutChar(*pcText);
    }
}

void ItmPutHex(std::uint32_t ui32Value)
{
    ItmPuts("0x");
    for (int iShift = 28; iShift >= 0; iShift -= 4)
    {
        ItmPutChar("0123456789ABCDEF"[(ui32Value >> iShift) & 0xF]);
    }
}

constexpr std::uint32_t AP_NONE = 0u << 24;
constexpr std::uint32_t AP_PRIVILEGED = 1u << 24;
constexpr std::uint32_t AP_FULL = 3u << 24;
constexpr std::uint32_t SIZE_32_BYTES = 4u << 1;
constexpr std::uint32_t SIZE_256_KIB = 17u << 1;

void SetRegion(std::uint32_t ui32Region, std::uint32_t ui32Base, std::uint32_t ui32Attributes)
{
    HWREG(MPU_RBAR) = ui32Base | MPU_RBAR_VALID | ui32Region;
    HWREG(MPU_RASR) = ui32Attributes | MPU_RASR_ENABLE;
}
}  // namespace

extern "C" void MemManageISR()
{
    const std::uint32_t ui32Fault = g_ui32Faults;
    const std::uint32_t ui32Mmfar = HWREG(MMFAR);
    const std::uint32_t ui32Cfsr = HWREG(CFSR);
    HWREG(CFSR) = ui32Cfsr;
    HWREG(MPU_CTRL) = 0;
    g_asFaults[ui32Fault].ui32Mmfar = ui32Mmfar;
    g_asFaults[ui32Fault].ui32Cfsr = ui32Cfsr;
    g_asFaults[ui32Fault].ui32Seen = HWREG(ui32Mmfar);
    ItmPuts("MemManage: MMFAR ");
    ItmPutHex(ui32Mmfar);
    ItmPuts(" CFSR ");
    ItmPutHex(ui32Cfsr);
    ItmPuts("\n");
    __asm volatile("msr control, %0\n isb" ::"r"(0u) : "memory");  // the thread privileged again
    g_ui32Faults = ui32Fault + 1;
}

int main()
{
    HWREG(DEMCR) = DEMCR_TRCENA;
    HWREG(ITM_LAR) = ITM_LAR_KEY;
    HWREG(ITM_TCR) = ITM_TCR_ITMENA;
    HWREG(ITM_TER) = 1;
    HWREG(SHCSR) = HWREG(SHCSR) | SHCSR_MEMFAULTENA;

    const std::uint32_t ui32Guarded = reinterpret_cast<std::uint32_t>(&g_aui32Guarded[0]);
    SetRegion(0, 0x20000000, AP_FULL | SIZE_256_KIB);
    SetRegion(1, ui32Guarded, AP_NONE | SIZE_32_BYTES);
    HWREG(MPU_CTRL) = MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA;
    __asm volatile("dsb\n isb" ::: "memory");
    g_aui32Guarded[1] = 0xAAAAAAAA;

    SetRegion(1, ui32Guarded, AP_PRIVILEGED | SIZE_32_BYTES);
    HWREG(MPU_CTRL) = MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA;
    __asm volatile("dsb\n isb" ::: "memory");
    __asm volatile("msr control, %0\n isb" ::"r"(1u) : "memory");  // unprivileged from here
    g_aui32Guarded[0] = 0xBBBBBBBB;
    MpuDone();
    for (;;)
    {
    }
}
