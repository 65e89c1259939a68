// System control driver: peripheral power, the delay loop and the system clock.

#include "driverlib/sysctl.h"

#include "registers/hw.h"
#include "registers/sysctl.h"

namespace
{
// An identifier names a register by bits 15:8 (a multiple of 4) and a bit by
// bits 7:0 (0 to 31). Anything else would reach a bit of another register
// through the bit-band formula, so such identifiers are refused.
constexpr std::uint32_t SYSCTL_PERIPH_INVALID_MASK = 0x000003E0;

// The bit-band alias word of the peripheral's bit in the bank at ui32Bank.
std::uint32_t PeripheralAlias(std::uint32_t ui32Bank, std::uint32_t ui32Peripheral)
{
    return HWREGBITW_ADDRESS(SYSCTL_BASE + ui32Bank + ((ui32Peripheral >> 8) & 0xFF),
                             ui32Peripheral & 0xFF);
}
}  // namespace

void SysCtlPeripheralEnable(std::uint32_t ui32Peripheral)
{
    if (ui32Peripheral & SYSCTL_PERIPH_INVALID_MASK)
    {
        return;
    }
    HWREG(PeripheralAlias(SYSCTL_RUN_CLOCK_GATE_BASE, ui32Peripheral)) = 1;
}

std::uint8_t SysCtlPeripheralReady(std::uint32_t ui32Peripheral)
{
    if (ui32Peripheral & SYSCTL_PERIPH_INVALID_MASK)
    {
        return 0;
    }
    return HWREG(PeripheralAlias(SYSCTL_PERIPH_READY_BASE, ui32Peripheral)) ? 1 : 0;
}

// Two instructions per iteration and nothing else, so every iteration costs the
// same time. The test follows the decrement: a count of 0 runs 2^32 times.
extern "C" __attribute__((naked)) void SysCtlDelay(std::uint32_t)
{
    __asm volatile(
        "1: subs r0, #1 \n"
        "   bne 1b      \n"
        "   bx lr       \n");
}

// ---- System clock configuration ------------------------------------------

namespace
{
// Crystal indexes that have PLL settings, and the row whose crystal runs at
// the 16 MHz of the precision internal oscillator: the row that oscillator
// feeds the PLL through.
constexpr std::uint32_t SYSCTL_XTAL_FIRST = 9;
constexpr std::uint32_t SYSCTL_XTAL_LAST = 26;
constexpr std::uint32_t SYSCTL_XTAL_PIOSC = 21;

constexpr std::uint32_t SYSCTL_LFIOSC_HZ = 30000;
constexpr std::uint32_t SYSCTL_EXT32_HZ = 32768;

// Poll budgets in register reads.
constexpr std::uint32_t SYSCTL_MOSC_STARTUP_READS = 524288;
constexpr std::uint32_t SYSCTL_PLL_LOCK_READS = 32768;

// Q + 1 must fit the five bits of the output divider; the oscillator divisor
// the ten bits of the oscillator divider field.
constexpr std::uint32_t SYSCTL_PLL_Q_DIVISOR_MAX = 32;
constexpr std::uint32_t SYSCTL_OSC_DIVISOR_MAX = 1024;

constexpr std::uint32_t SYSCTL_PLL_SETUP_CLOCK = 25000000;
constexpr std::uint32_t SYSCTL_OSC_SETUP_CLOCK = 16000000;

// The fractional PLL settings land up to 20 ppm from the nominal VCO
// frequency, well inside the accuracy of any crystal: a clock that exceeds the
// last memory-timing step by no more than that still counts as that step.
constexpr std::uint32_t SYSCTL_MEMTIM_TOLERANCE_DIVISOR = 50000;

// Bits cleared in SYSCTL_MAIN_OSC_CTRL to start the main oscillator (bit 4 is
// then set again: the high-frequency range serves every accepted crystal).
constexpr std::uint32_t SYSCTL_MOSC_START_CLEAR =
    SYSCTL_MAIN_OSC_CTRL_NO_CRYSTAL | SYSCTL_MAIN_OSC_CTRL_POWER_DOWN | SYSCTL_MAIN_OSC_CTRL_HIGH_RANGE;

// SYSCTL_RUN_SLEEP_CLOCK_CFG fields cleared before the PLL is reprogrammed:
// run-from-PLL, PLL input, oscillator source and PLL divider. Bits 31:29 and
// the oscillator divider are kept.
constexpr std::uint32_t SYSCTL_PLL_PATH_CLEAR =
    SYSCTL_RUN_SLEEP_CLOCK_CFG_USE_PLL | SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_SRC_M |
    SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_M | SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_DIV_M;

// Fields cleared before the oscillator path sets its source and divider.
constexpr std::uint32_t SYSCTL_OSC_PATH_CLEAR =
    SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE | SYSCTL_RUN_SLEEP_CLOCK_CFG_USE_PLL |
    SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_M | SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_DIV_M;

// Commit running from the PLL output divided by 2 (PLL divider field 1).
constexpr std::uint32_t SYSCTL_RUN_FROM_PLL =
    SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE | SYSCTL_RUN_SLEEP_CLOCK_CFG_USE_PLL | 1;

// Crystal frequencies in hertz, by crystal index - SYSCTL_XTAL_FIRST: the
// crystals the PLL has settings for.
const std::uint32_t g_pui32Xtals[SYSCTL_XTAL_LAST - SYSCTL_XTAL_FIRST + 1] = {
    5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
    12288000, 13560000, 14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
};

// Half the VCO frequency by VCO index (320 MHz, 480 MHz): the system clock
// with output divider Q = 0 after the PLL divider of 2.
const std::uint32_t g_pui32VCOFrequencies[2] = {160000000, 240000000};

struct tMemTimingStep
{
    std::uint32_t ui32Frequency;  // the highest system clock this step serves
    std::uint32_t ui32MemTiming;  // SYSCTL_MEMORY_TIMING0 for it
};

constexpr tMemTimingStep g_sXTALtoMEMTIM[6] = {
    {16000000, 0x00300030},  {40000000, 0x00910091},  {60000000, 0x00D200D2},
    {80000000, 0x01130113},  {100000000, 0x01540154}, {120000000, 0x01950195},
};

// The two words of a crystal's PLL settings.
constexpr std::uint32_t SYSCTL_PLL_SETTING_FREQUENCY0 = 0;  // the multiplier, power bit clear
constexpr std::uint32_t SYSCTL_PLL_SETTING_FREQUENCY1 = 1;  // input divider N, Q clear

// PLL settings by [VCO index][crystal index - SYSCTL_XTAL_FIRST]: the values
// for SYSCTL_PLL_FREQUENCY0 and SYSCTL_PLL_FREQUENCY1.
const std::uint32_t g_pppui32XTALtoVCO[2][SYSCTL_XTAL_LAST - SYSCTL_XTAL_FIRST + 1][2] = {
    {
        {0x00000040, 0x00000000},  // 5 MHz
        {0x0008003E, 0x00000000},  // 5.12 MHz
        {0x000000A0, 0x00000002},  // 6 MHz
        {0x00015434, 0x00000000},  // 6.144 MHz
        {0x0006702B, 0x00000000},  // 7.3728 MHz
        {0x00000028, 0x00000000},  // 8 MHz
        {0x00010027, 0x00000000},  // 8.192 MHz
        {0x00000020, 0x00000000},  // 10 MHz
        {0x00000050, 0x00000002},  // 12 MHz
        {0x0000AC1A, 0x00000000},  // 12.288 MHz
        {0x00099417, 0x00000000},  // 13.56 MHz
        {0x00059816, 0x00000000},  // 14.31818 MHz
        {0x00000014, 0x00000000},  // 16 MHz
        {0x00088013, 0x00000000},  // 16.384 MHz
        {0x000000A0, 0x00000008},  // 18 MHz
        {0x00000010, 0x00000000},  // 20 MHz
        {0x00000028, 0x00000002},  // 24 MHz
        {0x00000040, 0x00000004},  // 25 MHz
    },
    {
        {0x00000060, 0x00000000},  // 5 MHz
        {0x000C005D, 0x00000000},  // 5.12 MHz
        {0x00000050, 0x00000000},  // 6 MHz
        {0x0002004E, 0x00000000},  // 6.144 MHz
        {0x0001AC41, 0x00000000},  // 7.3728 MHz
        {0x0000003C, 0x00000000},  // 8 MHz
        {0x0009803A, 0x00000000},  // 8.192 MHz
        {0x00000030, 0x00000000},  // 10 MHz
        {0x00000028, 0x00000000},  // 12 MHz
        {0x00010027, 0x00000000},  // 12.288 MHz
        {0x00066023, 0x00000000},  // 13.56 MHz
        {0x00086021, 0x00000000},  // 14.31818 MHz
        {0x0000001E, 0x00000000},  // 16 MHz
        {0x0004C01D, 0x00000000},  // 16.384 MHz
        {0x00000050, 0x00000002},  // 18 MHz
        {0x00000018, 0x00000000},  // 20 MHz
        {0x00000014, 0x00000000},  // 24 MHz
        {0x00000060, 0x00000004},  // 25 MHz
    },
};

// The memory timing of the first step that serves ui32SysClock; 0 above the
// last. Out of line, as the one walk of the steps; constexpr, so that the
// timings of the switch-over below are constants.
constexpr __attribute__((noinline, noclone)) std::uint32_t _SysCtlMemTimingGet(std::uint32_t ui32SysClock)
{
    for (const tMemTimingStep& sStep : g_sXTALtoMEMTIM)
    {
        if (ui32SysClock <= sStep.ui32Frequency)
        {
            return sStep.ui32MemTiming;
        }
    }
    return 0;
}

// Memory timing in force while the clock is being switched: for the 25 MHz
// the PLL path may pass through, and for the 16 MHz of the oscillator path.
constexpr std::uint32_t SYSCTL_PLL_SETUP_TIMING = _SysCtlMemTimingGet(SYSCTL_PLL_SETUP_CLOCK);
constexpr std::uint32_t SYSCTL_OSC_SETUP_TIMING = _SysCtlMemTimingGet(SYSCTL_OSC_SETUP_CLOCK);

// One access to the system-control register at ui32Offset per call, so that
// every register update below reads as one line naming its register.
inline std::uint32_t RegisterRead(std::uint32_t ui32Offset)
{
    return HWREG(SYSCTL_BASE + ui32Offset);
}

inline void RegisterWrite(std::uint32_t ui32Offset, std::uint32_t ui32Value)
{
    HWREG(SYSCTL_BASE + ui32Offset) = ui32Value;
}

// Read-modify-write: the bits of ui32Clear cleared, then those of ui32Set set;
// every other bit is written back as it was read.
inline void RegisterModify(std::uint32_t ui32Offset, std::uint32_t ui32Clear, std::uint32_t ui32Set)
{
    RegisterWrite(ui32Offset, (RegisterRead(ui32Offset) & ~ui32Clear) | ui32Set);
}

// Reads the register up to ui32Reads times; true as soon as a read shows any
// of the bits of ui32Mask.
bool RegisterPoll(std::uint32_t ui32Offset, std::uint32_t ui32Mask, std::uint32_t ui32Reads)
{
    for (; ui32Reads != 0; ui32Reads--)
    {
        if (RegisterRead(ui32Offset) & ui32Mask)
        {
            return true;
        }
    }
    return false;
}

// The PLL output from the settings now in the PLL registers:
// ui32Xtal / (N + 1) x (integer + fraction / 1024) / (Q + 1). The fraction is
// applied as its upper and lower five bits, each product shifted on its own,
// so that everything stays in 32 bits for the table's settings.
__attribute__((noinline, noclone)) std::uint32_t _SysCtlFrequencyGet(std::uint32_t ui32Xtal)
{
    const std::uint32_t ui32PLLFreq0 = RegisterRead(SYSCTL_PLL_FREQUENCY0);
    const std::uint32_t ui32PLLFreq1 = RegisterRead(SYSCTL_PLL_FREQUENCY1);
    const std::uint16_t ui16PInt = ui32PLLFreq0 & SYSCTL_PLL_FREQUENCY0_INT_M;
    const std::uint16_t ui16PFract = (ui32PLLFreq0 & SYSCTL_PLL_FREQUENCY0_FRACT_M) >> SYSCTL_PLL_FREQUENCY0_FRACT_S;
    const std::uint8_t ui8N = ui32PLLFreq1 & SYSCTL_PLL_FREQUENCY1_N_M;
    const std::uint8_t ui8Q = (ui32PLLFreq1 & SYSCTL_PLL_FREQUENCY1_Q_M) >> SYSCTL_PLL_FREQUENCY1_Q_S;

    const std::uint32_t ui32Input = ui32Xtal / (ui8N + 1U);
    const std::uint32_t ui32VCO = ui32Input * ui16PInt + ((ui32Input * (ui16PFract >> 5U)) >> 5U) +
                                  ((ui32Input * (ui16PFract & 0x1FU)) >> 10U);
    return ui32VCO / (ui8Q + 1U);
}

// The PLL path. The system runs from the precision internal oscillator while
// the PLL takes the settings of pui32Entry and the output divider
// ui32Divisor (Q + 1); once the PLL has locked it runs from the PLL output
// divided by 2. Returns the clock reached, 0 if the PLL did not lock.
__attribute__((noinline, noclone)) std::uint32_t ClockFromPLL(const std::uint32_t* pui32Entry,
                                                                    std::uint32_t ui32Divisor,
                                                                    std::uint32_t ui32Osc,
                                                                    std::uint32_t ui32OscSelect)
{
    RegisterWrite(SYSCTL_MEMORY_TIMING0, SYSCTL_PLL_SETUP_TIMING);
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, SYSCTL_PLL_PATH_CLEAR, SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE);
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, 0, ui32OscSelect);
    // The input divider, then Q; the multiplier beside the PLL's power bit.
    RegisterWrite(SYSCTL_PLL_FREQUENCY1, pui32Entry[SYSCTL_PLL_SETTING_FREQUENCY1]);
    RegisterModify(SYSCTL_PLL_FREQUENCY1, 0, (ui32Divisor - 1) << SYSCTL_PLL_FREQUENCY1_Q_S);
    RegisterModify(SYSCTL_PLL_FREQUENCY0, ~SYSCTL_PLL_FREQUENCY0_POWER, pui32Entry[SYSCTL_PLL_SETTING_FREQUENCY0]);
    // The system clock: the PLL output after the PLL divider of 2.
    const std::uint32_t ui32SysClock = _SysCtlFrequencyGet(ui32Osc) >> 1;

    // The memory timing for that clock; the fractional settings may exceed
    // the last step by their small error and still take it.
    const std::uint32_t ui32Last = g_sXTALtoMEMTIM[5].ui32Frequency;
    RegisterWrite(SYSCTL_MEMORY_TIMING0,
                 _SysCtlMemTimingGet(ui32SysClock - (ui32Last + 1) < ui32Last / SYSCTL_MEMTIM_TOLERANCE_DIVISOR
                                         ? ui32Last
                                         : ui32SysClock));

    // Power the PLL up, or have the running PLL take up the new settings.
    const std::uint32_t ui32PLLFreq0 = RegisterRead(SYSCTL_PLL_FREQUENCY0);
    if (ui32PLLFreq0 & SYSCTL_PLL_FREQUENCY0_POWER)
    {
        RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, 0, SYSCTL_RUN_SLEEP_CLOCK_CFG_NEW_PLL_FREQ);
    }
    else
    {
        RegisterWrite(SYSCTL_PLL_FREQUENCY0, ui32PLLFreq0 | SYSCTL_PLL_FREQUENCY0_POWER);
    }

    // Not locked: the clock stays on the precision internal oscillator.
    if (!RegisterPoll(SYSCTL_PLL_STATUS, SYSCTL_PLL_STATUS_LOCKED, SYSCTL_PLL_LOCK_READS))
    {
        return 0;
    }
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, 0, ui32OscSelect | SYSCTL_RUN_FROM_PLL);
    return ui32SysClock;
}

// The oscillator path: the PLL powered down and the system clock straight
// from the oscillator ui32Osc divided by ui32Divisor. Returns that clock.
__attribute__((noinline, noclone)) std::uint32_t ClockFromOscillator(std::uint32_t ui32Osc,
                                                                    std::uint32_t ui32Divisor,
                                                                    std::uint32_t ui32OscSelect)
{
    RegisterWrite(SYSCTL_MEMORY_TIMING0, SYSCTL_OSC_SETUP_TIMING);
    RegisterModify(SYSCTL_PLL_FREQUENCY0, SYSCTL_PLL_FREQUENCY0_POWER, 0);
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, SYSCTL_OSC_PATH_CLEAR, SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE);
    const std::uint32_t ui32SysClock = ui32Osc / ui32Divisor;
    RegisterWrite(SYSCTL_MEMORY_TIMING0, _SysCtlMemTimingGet(ui32SysClock));
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, 0,
                  ((ui32Divisor - 1) << SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_DIV_S) | ui32OscSelect |
                      SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE);
    return ui32SysClock;
}
}  // namespace

// A request that cannot be met is refused with 0 before the first register is
// written, so it leaves the hardware untouched. Besides the device class, the
// crystal index and a PLL fed by neither the main nor the precision internal
// oscillator, these are refused:
// - a request of 0 on either path (on the oscillator path it would leave the
//   board on the undivided oscillator with the memory timing for 0 Hz);
// - a VCO index other than 0 or 1;
// - a PLL-path request below the VCO value / 32: Q would not fit its field,
//   and a smaller Q would exceed the request, which the PLL path never does;
// - a PLL-path request of at least the VCO value: Q = 0 would run the system
//   at 160 or 240 MHz, beyond the last memory-timing step. With Q of 1 or more
//   every setting of the table stays within 20 ppm of 120 MHz or below, and a
//   clock that close to the last step takes that step.
// An oscillator-path divisor above 1024 is clamped to 1024: the result is still
// the closest clock not below the request, as on the rest of that path.
std::uint32_t SysCtlClockFreqSet(std::uint32_t ui32Config, std::uint32_t ui32SysClock)
{
    if ((RegisterRead(SYSCTL_DEVICE_ID0) & SYSCTL_DEVICE_ID0_CLASS_MASK) == SYSCTL_DEVICE_ID0_CLASS_UNSERVED)
    {
        return 0;
    }

    // The oscillator.
    const std::uint32_t ui32Source = ui32Config & SYSCTL_OSC_SRC_M;
    std::uint32_t ui32XtalIdx = (ui32Config & SYSCTL_XTAL_M) >> SYSCTL_XTAL_S;
    std::uint32_t ui32Osc = 0;
    std::uint32_t ui32OscSelect = 0;
    if (ui32Source == SYSCTL_OSC_MAIN)
    {
        if (ui32XtalIdx - SYSCTL_XTAL_FIRST > SYSCTL_XTAL_LAST - SYSCTL_XTAL_FIRST)
        {
            return 0;
        }
        ui32OscSelect = SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_SRC_MOSC | SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_MOSC;
    }
    else if (ui32Source == SYSCTL_OSC_INT)
    {
        ui32XtalIdx = SYSCTL_XTAL_PIOSC;
    }
    else if (ui32Source == SYSCTL_OSC_INT30)
    {
        ui32Osc = SYSCTL_LFIOSC_HZ;
        ui32OscSelect = SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_LFIOSC;
    }
    else if (ui32Source == SYSCTL_OSC_EXT32)
    {
        ui32Osc = SYSCTL_EXT32_HZ;
        ui32OscSelect = SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_RTCOSC;
    }
    // The other source values name no oscillator: 0 Hz.
    const bool bPLLSource = (ui32Source & ~SYSCTL_OSC_INT) == 0;
    if (bPLLSource)
    {
        ui32Osc = g_pui32Xtals[ui32XtalIdx - SYSCTL_XTAL_FIRST];
    }

    if (ui32SysClock == 0)
    {
        return 0;
    }

    // The divisor: Q + 1 on the PLL path, the oscillator divisor on the other.
    const bool bUseOsc = (ui32Config & SYSCTL_USE_OSC_M) != 0;
    const std::uint32_t* pui32Entry = nullptr;
    std::uint32_t ui32Divisor;
    if (bUseOsc)
    {
        // The whole part of oscillator / request, so that the clock is not
        // below the request, but at least 1 and at most 1024.
        ui32Divisor = ui32Osc / ui32SysClock;
        if (ui32Divisor == 0)
        {
            ui32Divisor = 1;
        }
        if (ui32Divisor > SYSCTL_OSC_DIVISOR_MAX)
        {
            ui32Divisor = SYSCTL_OSC_DIVISOR_MAX;
        }
    }
    else
    {
        const std::uint32_t ui32VCOIdx = (ui32Config & SYSCTL_CFG_VCO_M) >> SYSCTL_CFG_VCO_S;
        if (!bPLLSource || ui32VCOIdx > 1)
        {
            return 0;
        }
        // The ratio of the VCO table value to the request rounded up, so that
        // the clock does not exceed the request; written so that it cannot
        // wrap. From 2 to 32, as explained above.
        ui32Divisor = (g_pui32VCOFrequencies[ui32VCOIdx] - 1) / ui32SysClock + 1;
        if (ui32Divisor - 2 > SYSCTL_PLL_Q_DIVISOR_MAX - 2)
        {
            return 0;
        }
        pui32Entry = g_pppui32XTALtoVCO[ui32VCOIdx][ui32XtalIdx - SYSCTL_XTAL_FIRST];
    }

    if (ui32Source == SYSCTL_OSC_MAIN)
    {
        // Attach the crystal, power the main oscillator up and wait for it.
        RegisterModify(SYSCTL_MAIN_OSC_CTRL, SYSCTL_MOSC_START_CLEAR, SYSCTL_MAIN_OSC_CTRL_HIGH_RANGE);
        if (!RegisterPoll(SYSCTL_RAW_INT_STATUS, SYSCTL_RAW_INT_STATUS_MOSC_POWER_UP, SYSCTL_MOSC_STARTUP_READS))
        {
            return 0;
        }
    }

    ui32SysClock = bUseOsc ? ClockFromOscillator(ui32Osc, ui32Divisor, ui32OscSelect)
                           : ClockFromPLL(pui32Entry, ui32Divisor, ui32Osc, ui32OscSelect);

    // The oscillator source field is left clear, whichever source runs.
    RegisterModify(SYSCTL_RUN_SLEEP_CLOCK_CFG, SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_M, 0);
    return ui32SysClock;
}
