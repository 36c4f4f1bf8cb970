// The registers of the 8250/16450/16550 UART as the PC wires it: their offsets from
// the port's base address and the meaning of their bits. The UART model and the
// direct UART driver both speak in these names.
#pragma once

#include <cstdint>

constexpr uint16_t UART_PORTS = 8;   // registers decoded from the base address on

// Register offsets from the base address.
constexpr uint16_t UART_RBR = 0;   // receive buffer (read, DLAB 0)
constexpr uint16_t UART_THR = 0;   // transmit holding (write, DLAB 0)
constexpr uint16_t UART_DLL = 0;   // divisor latch low byte (DLAB 1)
constexpr uint16_t UART_IER = 1;   // interrupt enable (DLAB 0)
constexpr uint16_t UART_DLM = 1;   // divisor latch high byte (DLAB 1)
constexpr uint16_t UART_IIR = 2;   // interrupt identification (read)
constexpr uint16_t UART_FCR = 2;   // FIFO control (write)
constexpr uint16_t UART_LCR = 3;   // line control
constexpr uint16_t UART_MCR = 4;   // modem control
constexpr uint16_t UART_LSR = 5;   // line status
constexpr uint16_t UART_MSR = 6;   // modem status
constexpr uint16_t UART_SCR = 7;   // scratch

// IER bits.
constexpr uint8_t IER_RDA = 0x01;    // interrupt on received data available (and FIFO time-out)
constexpr uint8_t IER_THRE = 0x02;   // interrupt on transmit holding register empty
constexpr uint8_t IER_RLS = 0x04;    // interrupt on receiver line status (errors, break)
constexpr uint8_t IER_MS = 0x08;     // interrupt on modem status change

// IIR values (bits 0-3) and bits.
constexpr uint8_t IIR_NO_INT = 0x01;      // bit 0 set: no interrupt pending
constexpr uint8_t IIR_MODEM = 0x00;       // modem status changed (lowest priority)
constexpr uint8_t IIR_THRE = 0x02;        // transmit holding register empty
constexpr uint8_t IIR_RDA = 0x04;         // received data available (at the trigger level)
constexpr uint8_t IIR_LINE = 0x06;        // receiver line status (highest priority)
constexpr uint8_t IIR_TIMEOUT = 0x0C;     // FIFO character time-out: data below the trigger level waits
constexpr uint8_t IIR_ID_MASK = 0x0F;     // the interrupt identification bits
constexpr uint8_t IIR_FIFOS_ON = 0xC0;    // bits 6-7: FIFOs enabled (16550)

// FCR bits.
constexpr uint8_t FCR_ENABLE = 0x01;        // FIFOs on
constexpr uint8_t FCR_CLEAR_RX = 0x02;      // empty the receive FIFO
constexpr uint8_t FCR_CLEAR_TX = 0x04;      // empty the transmit FIFO
constexpr uint8_t FCR_DMA_MODE = 0x08;      // DMA mode select
constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;  // receive trigger level: 00 = 1, 01 = 4, 10 = 8, 11 = 14 bytes

// LCR bits.
constexpr uint8_t LCR_WORD_MASK = 0x03;   // word length - 5
constexpr uint8_t LCR_STOP2 = 0x04;       // two stop bits
constexpr uint8_t LCR_PARITY = 0x08;      // parity on
constexpr uint8_t LCR_EVEN = 0x10;        // even parity
constexpr uint8_t LCR_STICK = 0x20;       // stick parity
constexpr uint8_t LCR_BREAK = 0x40;       // send break
constexpr uint8_t LCR_DLAB = 0x80;        // divisor latch access: offsets 0 and 1 reach the divisor

// MCR bits.
constexpr uint8_t MCR_DTR = 0x01;    // data terminal ready: low hangs up
constexpr uint8_t MCR_RTS = 0x02;    // request to send
constexpr uint8_t MCR_OUT1 = 0x04;   // user output 1 (unused on a PC)
constexpr uint8_t MCR_OUT2 = 0x08;   // user output 2: connects the interrupt line to the 8259 on a PC
constexpr uint8_t MCR_LOOP = 0x10;   // loopback

// LSR bits.
constexpr uint8_t LSR_DR = 0x01;          // data ready: a received byte waits in RBR
constexpr uint8_t LSR_OE = 0x02;          // overrun error
constexpr uint8_t LSR_PE = 0x04;          // parity error
constexpr uint8_t LSR_FE = 0x08;          // framing error
constexpr uint8_t LSR_BI = 0x10;          // break indication
constexpr uint8_t LSR_THRE = 0x20;        // transmit holding register (FIFO) empty
constexpr uint8_t LSR_TEMT = 0x40;        // transmitter empty: holding and shift register both
constexpr uint8_t LSR_FIFO_ERROR = 0x80;  // an error came in through the receive FIFO
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;  // the bits a read of LSR clears

// MSR bits.
constexpr uint8_t MSR_DCTS = 0x01;   // CTS changed since MSR was last read
constexpr uint8_t MSR_DDSR = 0x02;   // DSR changed since MSR was last read
constexpr uint8_t MSR_TERI = 0x04;   // RI went from on to off since MSR was last read
constexpr uint8_t MSR_DDCD = 0x08;   // DCD changed since MSR was last read
constexpr uint8_t MSR_CTS = 0x10;    // clear to send
constexpr uint8_t MSR_DSR = 0x20;    // data set ready: something is on the line
constexpr uint8_t MSR_RI = 0x40;     // ring indicator
constexpr uint8_t MSR_DCD = 0x80;    // data carrier detect
constexpr uint8_t MSR_DELTAS = 0x0F; // the change bits a read of MSR clears
constexpr uint8_t IIR_CAUSE_8250 = 0x06;   // bits 1-2: the cause as an 8250 reports it (a 16550's time-out reads as received data)
