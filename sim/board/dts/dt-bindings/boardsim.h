/*
 * Constants of boardsim's board descriptions, for the C preprocessor that
 * runs over a board file before dtc: `#include <dt-bindings/boardsim.h>`.
 *
 * Cells:
 *   interrupts = <N>;                       one cell: the device's interrupt number
 *   clocks = <&sysctl CLASS INSTANCE>;      the clock gate: the class register's offset
 *                                           in the gating banks, the instance's bit
 *   resets = <&sysctl CLASS INSTANCE>;      the software-reset bit, same cells
 *   gpios = <&gpion PIN FLAGS>;             a pin of a port and GPIO_ACTIVE_HIGH/LOW
 */
#ifndef BOARDSIM_DT_BINDINGS_H
#define BOARDSIM_DT_BINDINGS_H

#define GPIO_ACTIVE_HIGH 0
#define GPIO_ACTIVE_LOW 1

/* Peripheral classes: offsets of a class's register in the presence, gating
 * and ready banks of system control. */
#define SYSCTL_WD 0x00
#define SYSCTL_TIMER 0x04
#define SYSCTL_GPIO 0x08
#define SYSCTL_DMA 0x0c
#define SYSCTL_EPI 0x10
#define SYSCTL_HIB 0x14
#define SYSCTL_UART 0x18
#define SYSCTL_SSI 0x1c
#define SYSCTL_I2C 0x20
#define SYSCTL_USB 0x28
#define SYSCTL_EPHY 0x30
#define SYSCTL_CAN 0x34
#define SYSCTL_ADC 0x38
#define SYSCTL_ACMP 0x3c
#define SYSCTL_PWM 0x40
#define SYSCTL_QEI 0x44
#define SYSCTL_EEPROM 0x58
#define SYSCTL_CCM 0x74
#define SYSCTL_LCD 0x90
#define SYSCTL_OWIRE 0x98
#define SYSCTL_EMAC 0x9c

#endif
