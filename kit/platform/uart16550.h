// The PC's serial ports as 16550 UARTs (or 8250s, a model setting): COM1 at
// 3F8h on IRQ 4, COM2 at 2F8h on IRQ 3, COM3 at 3E8h on IRQ 4, COM4 at 2E8h on
// IRQ 3. Each UART is wired to the transport of its COM number (KESCOMn).
//
// Bytes written to THR go through the transmit FIFO (one holding register
// without FIFOs) and the shift register to the transport; THR empties when the
// transport has taken the byte, so a stalled caller keeps THR full and pushes
// back. Received bytes come from the transport into the receive FIFO only as
// room opens there, so nothing overruns: a slow driver leaves them waiting on
// the line. The divisor latch and line format are kept but never pace the line
// (KESBAUD does). Loopback (MCR bit 4) is kept but not wired.
//
// Data moves at every register access (host lines at most about once a
// millisecond, see transport_pump_if_due) and in the idle call. Input and the
// modem lines are read again only when the line has moved since the last
// sync (transport_line_moves), so a run of transmit accesses stays cheap. One function
// recomputes a UART's interrupt and drives its IRQ line, gated by OUT2 as the
// PC's wiring does; a register access or sync that changed one of its sources
// calls it, and the 8259 hears only changes of the line's level.
//
// Between two idle calls a UART takes at most UART_RX_PER_PASS bytes from its
// line. A caller that sends without pause would otherwise keep the receive
// FIFO full for as long as the flood lasts, and the driver's interrupt routine,
// which reads until the UART reports nothing pending, would never return: the
// door's clock, the sysop's keys and its output would wait for the flood to end.
// Past the share the rest waits on the line (and in the host's socket) for the
// next idle call, as bytes do that a slow driver leaves there.
#pragma once

#include <cstdint>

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
constexpr uint8_t FCR_DMA_MODE = 0x08;      // DMA mode select (kept, no effect)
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
constexpr uint8_t MCR_LOOP = 0x10;   // loopback (kept, not wired)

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
constexpr uint8_t MSR_RI = 0x40;     // ring indicator (never on)
constexpr uint8_t MSR_DCD = 0x80;    // data carrier detect
constexpr uint8_t MSR_DELTAS = 0x0F; // the change bits a read of MSR clears

constexpr int UART_COUNT = 4;        // the four PC serial port addresses
constexpr int UART_FIFO_SIZE = 16;   // bytes in each 16550 FIFO
constexpr uint16_t UART_PORTS = 8;   // registers decoded from the base address on
constexpr int32_t UART_RX_PER_PASS = 4096;   // received bytes a UART takes from its line between two idle calls

struct UartModel {
    uint16_t base;            // first port
    uint8_t irq;              // the 8259 line it drives
    int com;                  // the transport (KESCOMn) it is wired to
    struct Transport* line;   // that transport's line, bound with com (install and wiring only)
    bool is_8250;             // an 8250/16450: no FIFOs, FCR writes ignored, IIR bits 6-7 clear
    bool touched;             // a register was accessed: its line is open and the idle call syncs it
    bool rx_engaged;          // a driver is receiving (IER set, or RBR/LSR read): input may move in
    uint8_t ier;              // interrupt enable register
    uint8_t lcr;              // line control register (DLAB in bit 7)
    uint8_t mcr;              // modem control register
    uint8_t lsr_errors;       // OE/PE/FE/BI (and FIFO error) not yet read from LSR
    uint8_t msr;              // modem status: lines in bits 4-7, changes since the last read in bits 0-3
    uint8_t scr;              // scratch register
    uint16_t divisor;         // divisor latch (kept only)
    bool fifo_enabled;        // FCR bit 0 is in force
    uint8_t rx_trigger;       // receive FIFO trigger level in bytes
    uint8_t rx_fifo[UART_FIFO_SIZE];   // received bytes, oldest at rx_head
    uint8_t rx_head;          // oldest received byte
    uint8_t rx_count;         // received bytes waiting (at most 1 without FIFOs)
    uint8_t rbr_last;         // what RBR reads when nothing waits (the last byte received)
    uint8_t tx_fifo[UART_FIFO_SIZE];   // bytes written to THR not yet in the shift register
    uint8_t tx_head;          // oldest byte to send
    uint8_t tx_count;         // bytes in THR/the transmit FIFO (at most 1 without FIFOs)
    uint8_t tsr;              // the shift register's byte, waiting for the transport
    bool tsr_full;            // tsr holds a byte
    bool thr_ipending;        // THR went empty and the THRE interrupt was not yet taken (IIR read or THR write)
    bool timeout_pending;     // received bytes below the trigger level and nothing more coming: FIFO time-out
    bool irq_level;           // what it drives on its IRQ line now
    bool irq_dirty;           // a source of the interrupt may have changed since uart_update_irq last ran
    uint8_t pending_id;       // the IIR cause uart_update_irq found (IIR_NO_INT: none); current while irq_dirty is clear
    uint64_t line_moves_seen; // the line's transport_line_moves as of the last full sync (~0: none yet)
    bool line_had_input;      // bytes were waiting on the line as of line_moves_seen
    uint32_t rx_pass;         // the idle pass (idle_pass) rx_share counts in
    int32_t rx_share;         // bytes the UART may still take from its line in that pass
};

struct UartModelState {
    UartModel uarts[UART_COUNT];   // at 3F8h, 2F8h, 3E8h, 2E8h
    bool installed;                // on the port bus, synced by the idle call
};

// The one instance; zeroed when the program loads (uart_models_install sets them up).
extern UartModelState uart_models;

// Puts the four UARTs on the port bus in the state the BBS leaves them (8 data
// bits, no parity, one stop bit, DTR and RTS up, interrupts off, FIFOs off); once.
void uart_models_install();
// The UART at base address base, nullptr for an address without one.
UartModel* uart_model_at(uint16_t base);
// Recomputes the UART's interrupt and drives its IRQ line (OUT2 gates it).
void uart_update_irq(UartModel* u);
// Moves bytes between the UART and its transport and takes in the modem lines;
// the register accesses and the idle call run it.
void uart_sync(UartModel* u);
// Model setting: makes the UART at base an 8250 (true: no FIFOs) or a 16550; false for no UART there.
bool uart_model_set_8250(uint16_t base, bool is_8250);
// Model setting: wires the UART at base to the transport of COM port com (1..8); false when either is wrong.
bool uart_model_wire(uint16_t base, int com);
// Test aid, a noisy line: byte arrives with the LSR error bits (OE, PE, FE, BI) set;
// false for no UART there.
bool uart_model_inject_line_error(uint16_t base, uint8_t lsr_bits, uint8_t byte);
