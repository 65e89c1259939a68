// Figures of the console formatter: instructions for one time line and flash
// bytes of the formatter with the byte output it is built on.
#pragma once

#include "figures.hpp"

bench::Figures printf_figures();
