// The serial console: port set-up, raw output and printf-style formatting.
#ifndef UTILS_UARTSTDIO_H
#define UTILS_UARTSTDIO_H

#include <cstdarg>
#include <cstdint>

void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock);
int UARTwrite(const char* pcBuf, std::uint32_t ui32Len);
void UARTprintf(const char* pcString, ...);
void UARTvprintf(const char* pcString, va_list vaArgP);

#endif
