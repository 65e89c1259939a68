// General code under a 1 kHz SysTick (from the 16 MHz clock at reset): each
// round does integer, list, matrix and state-machine work and checks its own
// results, so that a wrong answer from any engine shows. After
// g_ui32GeneralRounds rounds (a copy of the image may patch the count) the
// image ends in GeneralDone, with the failures in r0, through semihosting's
// exit (QEMU exits with status 0 when none failed); a simulator without
// semihosting stops at GeneralDone instead.

#include <cstdint>

#include "test_images.h"

extern "C" {
// In flash (a volatile constant would go to .data), where a copy may patch it.
__attribute__((used, section(".rodata.rounds"))) extern const volatile std::uint32_t g_ui32GeneralRounds = 4;
void GeneralDone(std::uint32_t ui32Failures);
}

volatile std::uint32_t g_ui32Ticks;
volatile std::uint32_t g_ui32Checksum;
volatile std::uint32_t g_ui32Failures;

extern "C" void SysTickISR()
{
    g_ui32Ticks = g_ui32Ticks + 1;
}

namespace
{
constexpr std::uint32_t TICK_RELOAD = 16000000 / 1000 - 1;

std::uint32_t g_ui32Seed = 0x2545F491;

std::uint32_t NextRandom()
{
    // xorshift32
    g_ui32Seed ^= g_ui32Seed << 13;
    g_ui32Seed ^= g_ui32Seed >> 17;
    g_ui32Seed ^= g_ui32Seed << 5;
    return g_ui32Seed;
}

void Check(bool bGood)
{
    if (!bGood)
    {
        g_ui32Failures = g_ui32Failures + 1;
    }
}

// ---- Integer: a CRC-32 two ways, and Euclid's algorithm against a product ----

std::uint32_t g_pui32CrcTable[256];
std::uint8_t g_pui8Buffer[512];

void BuildCrcTable()
{
    for (std::uint32_t ui32Byte = 0; ui32Byte < 256; ++ui32Byte)
    {
        std::uint32_t ui32Crc = ui32Byte;
        for (int iBit = 0; iBit < 8; ++iBit)
        {
            ui32Crc = (ui32Crc >> 1) ^ ((ui32Crc & 1) ? 0xEDB88320u : 0);
        }
        g_pui32CrcTable[ui32Byte] = ui32Crc;
    }
}

std::uint32_t CrcBitwise(const std::uint8_t* pui8Data, std::uint32_t ui32Length)
{
    std::uint32_t ui32Crc = 0xFFFFFFFF;
    for (std::uint32_t i = 0; i < ui32Length; ++i)
    {
        ui32Crc ^= pui8Data[i];
        for (int iBit = 0; iBit < 8; ++iBit)
        {
            ui32Crc = (ui32Crc >> 1) ^ (0xEDB88320u & (0u - (ui32Crc & 1)));
        }
    }
    return ~ui32Crc;
}

std::uint32_t CrcByTable(const std::uint8_t* pui8Data, std::uint32_t ui32Length)
{
    std::uint32_t ui32Crc = 0xFFFFFFFF;
    for (std::uint32_t i = 0; i < ui32Length; ++i)
    {
        ui32Crc = (ui32Crc >> 8) ^ g_pui32CrcTable[(ui32Crc ^ pui8Data[i]) & 0xFF];
    }
    return ~ui32Crc;
}

std::uint32_t Gcd(std::uint32_t a, std::uint32_t b)
{
    while (b != 0)
    {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::uint32_t IntegerWork()
{
    for (std::uint8_t& ui8Byte : g_pui8Buffer)
    {
        ui8Byte = static_cast<std::uint8_t>(NextRandom());
    }
    const std::uint32_t ui32Crc = CrcBitwise(g_pui8Buffer, sizeof g_pui8Buffer);
    Check(ui32Crc == CrcByTable(g_pui8Buffer, sizeof g_pui8Buffer));
    std::uint32_t ui32Sum = ui32Crc;
    for (int i = 0; i < 64; ++i)
    {
        // gcd(a * k, b * k) is k times gcd(a, b).
        const std::uint32_t a = (NextRandom() & 0xFFF) + 1;
        const std::uint32_t b = (NextRandom() & 0xFFF) + 1;
        const std::uint32_t k = (NextRandom() & 0xFF) + 1;
        const std::uint32_t ui32Gcd = Gcd(a, b);
        Check(Gcd(a * k, b * k) == k * ui32Gcd);
        ui32Sum += ui32Gcd;
    }
    return ui32Sum;
}

// ---- List: a linked list sorted by merging, checked in order and in sum ----

struct Node
{
    Node* psNext;
    std::int32_t i32Value;
};

constexpr int LIST_LENGTH = 200;
Node g_psNodes[LIST_LENGTH];

Node* Merge(Node* psA, Node* psB)
{
    Node sHead{nullptr, 0};
    Node* psTail = &sHead;
    while (psA && psB)
    {
        Node*& psLess = psA->i32Value <= psB->i32Value ? psA : psB;
        psTail->psNext = psLess;
        psTail = psLess;
        psLess = psLess->psNext;
    }
    psTail->psNext = psA ? psA : psB;
    return sHead.psNext;
}

Node* SortList(Node* psList)
{
    if (!psList || !psList->psNext)
    {
        return psList;
    }
    // Split at the middle: the slow pointer walks half as fast.
    Node* psSlow = psList;
    Node* psFast = psList->psNext;
    while (psFast && psFast->psNext)
    {
        psSlow = psSlow->psNext;
        psFast = psFast->psNext->psNext;
    }
    Node* psBack = psSlow->psNext;
    psSlow->psNext = nullptr;
    return Merge(SortList(psList), SortList(psBack));
}

std::uint32_t ListWork()
{
    std::int32_t i32Sum = 0;
    for (int i = 0; i < LIST_LENGTH; ++i)
    {
        g_psNodes[i].i32Value = static_cast<std::int32_t>(NextRandom() % 2001) - 1000;
        g_psNodes[i].psNext = i + 1 < LIST_LENGTH ? &g_psNodes[i + 1] : nullptr;
        i32Sum += g_psNodes[i].i32Value;
    }
    Node* psSorted = SortList(&g_psNodes[0]);
    int iCount = 0;
    std::int32_t i32SortedSum = 0;
    std::uint32_t ui32Hash = 0;
    for (Node* psNode = psSorted; psNode; psNode = psNode->psNext)
    {
        Check(!psNode->psNext || psNode->i32Value <= psNode->psNext->i32Value);
        i32SortedSum += psNode->i32Value;
        ui32Hash = ui32Hash * 31 + static_cast<std::uint32_t>(psNode->i32Value);
        ++iCount;
    }
    Check(iCount == LIST_LENGTH && i32SortedSum == i32Sum);
    return ui32Hash;
}

// ---- Matrix: a product checked by the sums of its rows and columns ----

constexpr int N = 10;
std::int32_t g_pi32A[N][N];
std::int32_t g_pi32B[N][N];
std::int32_t g_pi32C[N][N];

std::uint32_t MatrixWork()
{
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
        {
            g_pi32A[i][j] = static_cast<std::int32_t>(NextRandom() & 0xFF) - 128;
            g_pi32B[i][j] = static_cast<std::int32_t>(NextRandom() & 0xFF) - 128;
        }
    }
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
        {
            std::int32_t i32Dot = 0;
            for (int k = 0; k < N; ++k)
            {
                i32Dot += g_pi32A[i][k] * g_pi32B[k][j];
            }
            g_pi32C[i][j] = i32Dot;
        }
    }
    // The sum of all of C is the sum over k of A's column k times B's row k.
    std::int32_t i32Total = 0;
    std::int32_t i32Expected = 0;
    for (int k = 0; k < N; ++k)
    {
        std::int32_t i32Column = 0;
        std::int32_t i32Row = 0;
        for (int i = 0; i < N; ++i)
        {
            i32Column += g_pi32A[i][k];
            i32Row += g_pi32B[k][i];
            i32Total += g_pi32C[k][i];
        }
        i32Expected += i32Column * i32Row;
    }
    Check(i32Total == i32Expected);
    return static_cast<std::uint32_t>(i32Total);
}

// ---- State machine: numbers written as text, read back by a scanner ----

constexpr int NUMBER_COUNT = 40;
char g_pcText[NUMBER_COUNT * 12 + 1];
std::int32_t g_pi32Numbers[NUMBER_COUNT];

int WriteNumber(char* pcOut, std::int32_t i32Value)
{
    char pcDigits[11];
    int iDigits = 0;
    std::uint32_t ui32Magnitude = i32Value < 0 ? 0u - static_cast<std::uint32_t>(i32Value)
                                               : static_cast<std::uint32_t>(i32Value);
    do
    {
        pcDigits[iDigits++] = static_cast<char>('0' + ui32Magnitude % 10);
        ui32Magnitude /= 10;
    } while (ui32Magnitude != 0);
    int iLength = 0;
    if (i32Value < 0)
    {
        pcOut[iLength++] = '-';
    }
    while (iDigits > 0)
    {
        pcOut[iLength++] = pcDigits[--iDigits];
    }
    return iLength;
}

enum class State
{
    Between,
    Sign,
    Digits,
    Bad
};

// Reads signed decimal numbers separated by commas and spaces; the count read,
// or -1 if the text breaks the grammar.
int Scan(const char* pcText, std::int32_t* pi32Out)
{
    State eState = State::Between;
    int iCount = 0;
    bool bNegative = false;
    std::int32_t i32Value = 0;
    for (const char* pcChar = pcText;; ++pcChar)
    {
        const char c = *pcChar;
        const bool bDigit = c >= '0' && c <= '9';
        switch (eState)
        {
        case State::Between:
            if (c == '-')
            {
                bNegative = true;
                eState = State::Sign;
            }
            else if (bDigit)
            {
                bNegative = false;
                i32Value = c - '0';
                eState = State::Digits;
            }
            else if (c != ' ' && c != ',' && c != '\0')
            {
                eState = State::Bad;
            }
            break;
        case State::Sign:
            i32Value = c - '0';
            eState = bDigit ? State::Digits : State::Bad;
            break;
        case State::Digits:
            if (bDigit)
            {
                i32Value = i32Value * 10 + (c - '0');
            }
            else
            {
                pi32Out[iCount++] = bNegative ? -i32Value : i32Value;
                eState = c == ',' || c == ' ' || c == '\0' ? State::Between : State::Bad;
            }
            break;
        case State::Bad:
            return -1;
        }
        if (c == '\0')
        {
            return eState == State::Bad ? -1 : iCount;
        }
    }
}

std::uint32_t StateMachineWork()
{
    std::int32_t pi32Written[NUMBER_COUNT];
    int iLength = 0;
    for (int i = 0; i < NUMBER_COUNT; ++i)
    {
        pi32Written[i] = static_cast<std::int32_t>(NextRandom()) >> (NextRandom() & 15);
        iLength += WriteNumber(&g_pcText[iLength], pi32Written[i]);
        g_pcText[iLength++] = (i & 3) == 3 ? ' ' : ',';
    }
    g_pcText[iLength] = '\0';
    const int iRead = Scan(g_pcText, g_pi32Numbers);
    Check(iRead == NUMBER_COUNT);
    std::uint32_t ui32Sum = 0;
    for (int i = 0; i < NUMBER_COUNT && i < iRead; ++i)
    {
        Check(g_pi32Numbers[i] == pi32Written[i]);
        ui32Sum = (ui32Sum << 3 | ui32Sum >> 29) ^ static_cast<std::uint32_t>(g_pi32Numbers[i]);
    }
    g_pcText[1] = 'x';  // a broken text is refused
    Check(Scan(g_pcText, g_pi32Numbers) == -1);
    return ui32Sum;
}
}  // namespace

// SYS_EXIT (0x18): ADP_Stopped_ApplicationExit (0x20026) when nothing failed,
// else ADP_Stopped_RunTimeErrorUnknown (0x20023).
extern "C" __attribute__((naked, noreturn)) void GeneralDone(std::uint32_t)
{
    __asm volatile(
        "   cmp r0, #0         \n"
        "   ite eq             \n"
        "   ldreq r1, =0x20026 \n"
        "   ldrne r1, =0x20023 \n"
        "   movs r0, #0x18     \n"
        "   bkpt 0xab          \n"
        "1: b 1b               \n");
}

int main()
{
    BuildCrcTable();
    HWREG(NVIC_ST_RELOAD) = TICK_RELOAD;
    HWREG(NVIC_ST_CURRENT) = 0;
    HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_ENABLE_ALL;
    std::uint32_t ui32Checksum = 0;
    for (std::uint32_t ui32Round = 0; ui32Round < g_ui32GeneralRounds; ++ui32Round)
    {
        ui32Checksum = ui32Checksum * 33 + IntegerWork();
        ui32Checksum = ui32Checksum * 33 + ListWork();
        ui32Checksum = ui32Checksum * 33 + MatrixWork();
        ui32Checksum = ui32Checksum * 33 + StateMachineWork();
    }
    g_ui32Checksum = ui32Checksum;
    GeneralDone(g_ui32Failures);
}
