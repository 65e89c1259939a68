// The clock console: brings the board up, starts the hibernation calendar at a
// fixed date and time, then prints that clock on UART0 once per loop pass while
// the two LEDs on port N blink in turn.

#include <cstdint>
#include <ctime>

#include "driverlib/gpio.h"
#include "driverlib/hibernate.h"
#include "driverlib/sysctl.h"
#include "registers/gpio.h"
#include "registers/rom.h"
#include "utils/uartstdio.h"

namespace
{
constexpr std::uint32_t CLOCK_CONFIG = SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL |
                                       SYSCTL_CFG_VCO_480;  // 0xF1000680
constexpr std::uint32_t REQUESTED_CLOCK_HZ = 120000000;
// Where the clock request cannot be met the device keeps running from its
// 16 MHz precision internal oscillator.
constexpr std::uint32_t FALLBACK_CLOCK_HZ = 16000000;

constexpr std::uint32_t LED_PORT = GPIO_PORTN_BASE;
constexpr std::uint8_t LED_PINS = GPIO_PIN_0 | GPIO_PIN_1;
constexpr std::uint8_t LED_PATTERN_FIRST = GPIO_PIN_0;
constexpr std::uint8_t LED_PATTERN_SECOND = GPIO_PIN_1;
constexpr std::uint32_t DELAY_DIVISOR = 6;

constexpr std::uint32_t CONSOLE_PIN_PORT = GPIO_PORTA_BASE;
constexpr std::uint32_t CONSOLE_PIN_RX = 0x00000001;  // port A pin 0 to UART0
constexpr std::uint32_t CONSOLE_PIN_TX = 0x00000401;  // port A pin 1 to UART0
constexpr std::uint8_t CONSOLE_PINS = GPIO_PIN_0 | GPIO_PIN_1;
constexpr std::uint32_t CONSOLE_PORT = 0;
constexpr std::uint32_t CONSOLE_BAUD = 115200;

constexpr std::uint32_t HIBERNATE_CLOCK_CONFIG = 0;

using tPeriphEnableFunction = std::uint32_t (*)(std::uint32_t ui32Peripheral);
using tPinConfigureFunction = void (*)(std::uint32_t ui32PinConfig);
using tPinTypeUARTFunction = void (*)(std::uint32_t ui32Port, std::uint8_t ui8Pins);
}  // namespace

// System clock in hertz, set once at start-up.
std::uint32_t g_ui32SysClock;

namespace
{
// Switches a peripheral on and waits, without bound, until it is ready. Kept
// out of line: both bring-ups share the one poll loop.
__attribute__((noinline)) void PeripheralPowerUp(std::uint32_t ui32Peripheral)
{
    SysCtlPeripheralEnable(ui32Peripheral);
    while (!SysCtlPeripheralReady(ui32Peripheral))
    {
    }
}
}  // namespace

void ConfigureUART()
{
    ROMFunction<tPeriphEnableFunction>(ROM_GROUP_SYSCTL, ROM_SYSCTL_PERIPH_ENABLE)(SYSCTL_PERIPH_GPIOA);
    ROMFunction<tPeriphEnableFunction>(ROM_GROUP_SYSCTL, ROM_SYSCTL_PERIPH_ENABLE)(SYSCTL_PERIPH_UART0);
    ROMFunction<tPinConfigureFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_CONFIGURE)(CONSOLE_PIN_RX);
    ROMFunction<tPinConfigureFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_CONFIGURE)(CONSOLE_PIN_TX);
    ROMFunction<tPinTypeUARTFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_TYPE_UART)(CONSOLE_PIN_PORT, CONSOLE_PINS);
    UARTStdioConfig(CONSOLE_PORT, CONSOLE_BAUD, g_ui32SysClock);
}

// Starts the calendar at 2018-11-24 13:38:00, a Saturday, and leaves that
// start time in psTime: the reading to show until the calendar has been read
// back.
void ConfigureRTC(tm* psTime)
{
    psTime->tm_sec = 0;
    psTime->tm_min = 38;
    psTime->tm_hour = 13;
    psTime->tm_mday = 24;
    psTime->tm_mon = 10;   // November
    psTime->tm_year = 118; // 2018
    psTime->tm_wday = 6;   // Saturday

    PeripheralPowerUp(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(g_ui32SysClock);
    HibernateClockConfig(HIBERNATE_CLOCK_CONFIG);
    HibernateRTCEnable();
    HibernateCounterMode(HIBERNATE_COUNTER_24HR);
    HibernateCalendarSet(psTime);
}

int main()
{
    // The last good reading of the calendar: a read-back that fails leaves it
    // as it was, so every pass prints a real time.
    tm sCurrentTime;

    g_ui32SysClock = SysCtlClockFreqSet(CLOCK_CONFIG, REQUESTED_CLOCK_HZ);
    if (g_ui32SysClock == 0)
    {
        g_ui32SysClock = FALLBACK_CLOCK_HZ;
    }

    PeripheralPowerUp(SYSCTL_PERIPH_GPION);
    GPIOPinTypeGPIOOutput(LED_PORT, LED_PINS);

    ConfigureUART();
    UARTprintf("Quindle routine!\n");
    ConfigureRTC(&sCurrentTime);

    for (;;)
    {
        GPIOPinWrite(LED_PORT, LED_PINS, LED_PATTERN_FIRST);
        SysCtlDelay(g_ui32SysClock / DELAY_DIVISOR);
        GPIOPinWrite(LED_PORT, LED_PINS, LED_PATTERN_SECOND);
        SysCtlDelay(g_ui32SysClock / DELAY_DIVISOR);

        HibernateCalendarGet(&sCurrentTime);
        UARTprintf("\r%02d:%02d:%02d %04d-%02d-%02d", sCurrentTime.tm_hour, sCurrentTime.tm_min,
                   sCurrentTime.tm_sec, sCurrentTime.tm_year + 1900, sCurrentTime.tm_mon + 1,
                   sCurrentTime.tm_mday);
    }
}
