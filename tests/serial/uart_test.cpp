// The direct UART driver against the 8250/16550 and 8259 models, with the
// caller on an in-memory line: opening and closing, the port address rules,
// what received bytes do, and flow control by XOFF and CTS. The waits both
// drivers share are in driver_stall_test.cpp.
#include "kit/serial/uart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kit/platform/interrupts.h"
#include "kit/platform/pic8259.h"
#include "kit/platform/port_io.h"
#include "kit/platform/uart16550.h"
#include "tests/support/line_fixture.h"

namespace {

using namespace line_test;

constexpr uint8_t COM1_VECTOR = 0x0C;   // IRQ 4
constexpr uint8_t COM1_MASK_BIT = 0x10;

class Uart : public Line {
protected:
    void open() {
        port_open();
        ASSERT_TRUE(uart_is_open());
    }
};

// ---- opening and closing ----

TEST_F(Uart, OpenHooksTheIrqAndProgramsOnlyTheInterruptRegisters) {
    uint8_t mask = port_in(PIC_DATA_PORT);
    UartModel* u = uart_model_at(0x3F8);
    u->lcr = 0x1A;   // 7 data bits, even parity, as the BBS left the line
    open();
    EXPECT_EQ(get_interrupt_vector(COM1_VECTOR), uart_isr);
    EXPECT_EQ(u->ier, IER_RDA | IER_THRE);
    EXPECT_EQ(u->mcr & (MCR_DTR | MCR_RTS | MCR_OUT2), MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(u->lcr, 0x1A);
    EXPECT_TRUE(u->fifo_enabled);
    EXPECT_EQ(u->rx_trigger, 4);
    EXPECT_EQ(port_in(PIC_DATA_PORT), mask & ~COM1_MASK_BIT);

    port_send("Hello, caller");
    let_line_settle();
    EXPECT_EQ(sent_on(1), "Hello, caller");
    inject(1, "abc");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "abc");
}

TEST_F(Uart, BytesThatCameBeforeTheOpenAreNotInput) {
    inject(1, "noise");
    open();
    let_line_settle();
    EXPECT_EQ(read_waiting(), "");
    inject(1, "key");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "key");
}

struct MaskCase {
    uint8_t found;      // the 8259 mask when the door opens
    uint8_t changed;    // bits other programs flip while the door runs
};

class UartClose : public Uart, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(UartClose, RestoresOnlyTheDoorsOwnMaskBitAndTheRegisters) {
    MaskCase c = GetParam();
    port_out(PIC_DATA_PORT, c.found);
    UartModel* u = uart_model_at(0x3F8);
    open();
    uint8_t during = static_cast<uint8_t>(port_in(PIC_DATA_PORT) ^ c.changed);
    port_out(PIC_DATA_PORT, during);
    port_close();
    uint8_t expected = static_cast<uint8_t>((during & ~COM1_MASK_BIT) | (c.found & COM1_MASK_BIT));
    EXPECT_EQ(port_in(PIC_DATA_PORT), expected);
    EXPECT_EQ(get_interrupt_vector(COM1_VECTOR), nullptr);
    EXPECT_EQ(u->ier, 0);
    EXPECT_EQ(u->mcr, MCR_DTR | MCR_RTS);   // as found (DTR and RTS raised before the save)
    EXPECT_FALSE(u->fifo_enabled);
    EXPECT_FALSE(uart_is_open());
    port_close();   // a second close does nothing
    EXPECT_EQ(port_in(PIC_DATA_PORT), expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, UartClose,
                         ::testing::Values(MaskCase{PIC_BOOT_MASK, 0x05}, MaskCase{0xA8, 0x81},
                                           MaskCase{0x00, 0xFF ^ COM1_MASK_BIT}));

TEST_F(Uart, CloseSendsWhatIsStillQueued) {
    open();
    memory_line_set_cts(1, false);
    port_send("last words");
    static bool raised;
    raised = false;
    clock_watch.hook = [](uint32_t elapsed) {
        if (elapsed >= 3000 && !raised) {
            raised = true;
            memory_line_set_cts(1, true);
        }
    };
    port_close();
    let_line_settle();
    EXPECT_EQ(sent_on(1), "last words");
}

// ---- the port address ----

struct AddressCase {
    const char* combase;   // COMBASE, nullptr for unset
    const char* comirq;    // COMIRQ, nullptr for unset
    int16_t port;          // the BBS's port number
    int16_t port_after;    // the port the door then drives (0: none)
    uint16_t base;         // base address chosen
    uint16_t irq;          // IRQ chosen
};

class UartAddress : public Uart, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(UartAddress, ComesFromTheDefaultsOrTheDigitsOfTheEnvironment) {
    AddressCase c = GetParam();
    if (c.combase) setenv("COMBASE", c.combase, 1);
    if (c.comirq) setenv("COMIRQ", c.comirq, 1);
    port_state.port_number = c.port;
    select_port_address();
    EXPECT_EQ(port_state.port_number, c.port_after);
    EXPECT_EQ(port_state.base_address, c.base);
    EXPECT_EQ(port_state.irq, c.irq);
    if (c.port_after != 0) {
        EXPECT_EQ(port_state.vector_no, 0x08 + c.irq);
        EXPECT_EQ(port_state.mask_bit, 1 << c.irq);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UartAddress,
    ::testing::Values(AddressCase{nullptr, nullptr, 1, 1, 0x3F8, 4}, AddressCase{nullptr, nullptr, 2, 2, 0x2F8, 3},
                      AddressCase{nullptr, nullptr, 4, 4, 0x2E8, 3}, AddressCase{nullptr, nullptr, 7, 7, 0x2E8, 5},
                      AddressCase{nullptr, nullptr, 8, 8, 0x3E8, 5},
                      AddressCase{"760", nullptr, 1, 1, 0x2F8, 4},       // decimal 760 is 2F8h
                      AddressCase{"0x2F8", nullptr, 1, 1, 28, 4},        // only the digits 0, 2, 8 count
                      AddressCase{"port 1016", "irq=3", 2, 2, 0x3F8, 3},
                      AddressCase{"no digits", "0", 3, 3, 0x3E8, 4},     // no number: the default
                      AddressCase{nullptr, nullptr, 5, 0, PORT_CLOSED, PORT_CLOSED},
                      AddressCase{nullptr, "3", 6, 0, PORT_CLOSED, PORT_CLOSED},
                      AddressCase{"760", nullptr, 5, 0, PORT_CLOSED, PORT_CLOSED},
                      AddressCase{"760", "3", 5, 5, 0x2F8, 3},
                      AddressCase{nullptr, "9", 1, 0, PORT_CLOSED, PORT_CLOSED},   // not on the master 8259
                      AddressCase{nullptr, nullptr, 9, 0, PORT_CLOSED, PORT_CLOSED},
                      AddressCase{nullptr, nullptr, -1, 0, PORT_CLOSED, PORT_CLOSED}));

TEST_F(Uart, Com5WithoutAddressRunsWithoutTouchingTheHardware) {
    pcb_config.port_number = 5;
    uint8_t mask = port_in(PIC_DATA_PORT);
    port_open();
    EXPECT_EQ(port_state.port_number, 0);
    EXPECT_FALSE(uart_is_open());
    for (int irq = 0; irq < 8; ++irq) EXPECT_EQ(get_interrupt_vector(static_cast<uint8_t>(0x08 + irq)), nullptr);
    EXPECT_EQ(port_in(PIC_DATA_PORT), mask);
    port_send("nowhere");
    port_drain();
    EXPECT_FALSE(port_byte_waiting());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
    EXPECT_TRUE(carrier_present());
    check_carrier();
    EXPECT_FALSE(door.call_ended);
    port_close();
}

TEST_F(Uart, Com5WithAnAddressDrivesTheUartThere) {
    setenv("COMBASE", "760", 1);
    setenv("COMIRQ", "3", 1);
    memory_line_attach(2);   // the UART at 2F8h is wired to the second line
    pcb_config.port_number = 5;
    port_open();
    EXPECT_EQ(port_state.port_number, 5);
    EXPECT_EQ(get_interrupt_vector(0x0B), uart_isr);
    port_send("via 2F8h");
    let_line_settle();
    EXPECT_EQ(sent_on(2), "via 2F8h");
    EXPECT_EQ(sent_on(1), "");
}

struct FifoCase {
    const char* no16550;   // NO16550, nullptr for unset
    bool handled;          // the driver sets and clears the FIFO
};

class UartFifo : public Uart, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(UartFifo, No16550OnLeavesTheFifoAsTheBbsSetIt) {
    FifoCase c = GetParam();
    if (c.no16550) setenv("NO16550", c.no16550, 1);
    port_out(0x3F8 + UART_FCR, FCR_ENABLE | FCR_TRIGGER_MASK);   // the BBS left the FIFO on at 14 bytes
    UartModel* u = uart_model_at(0x3F8);
    open();
    EXPECT_TRUE(u->fifo_enabled);
    EXPECT_EQ(u->rx_trigger, c.handled ? 4 : 14);
    port_close();
    EXPECT_EQ(u->fifo_enabled, !c.handled);
}

INSTANTIATE_TEST_SUITE_P(Switch, UartFifo,
                         ::testing::Values(FifoCase{nullptr, true}, FifoCase{"on", false}, FifoCase{"ON", false},
                                           FifoCase{"YES", true}, FifoCase{"1", true}));

// ---- received bytes ----

struct PauseCase {
    bool xonxoff;       // XON/XOFF in force
    char pause_byte;    // the byte that pauses output
    char plain_byte;    // the other candidate, an ordinary byte now
};

class UartPause : public Uart, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(UartPause, XoffHoldsOutputUntilAnyNextByteWhichIsLost) {
    PauseCase c = GetParam();
    open();
    set_xonxoff(c.xonxoff);
    inject(1, std::string(1, c.pause_byte));
    let_line_settle();
    uart_send("held back");
    let_line_settle();
    EXPECT_EQ(sent_on(1), "");
    inject(1, "z");   // not XON: any byte resumes
    let_line_settle();
    EXPECT_EQ(sent_on(1), "held back");
    EXPECT_EQ(read_waiting(), "");   // neither the pause byte nor the one that resumed
    inject(1, std::string(1, c.plain_byte) + "k");
    let_line_settle();
    EXPECT_EQ(read_waiting(), std::string(1, c.plain_byte) + "k");
}

INSTANTIATE_TEST_SUITE_P(Modes, UartPause,
                         ::testing::Values(PauseCase{true, '\x13', '\xFE'}, PauseCase{false, '\xFE', '\x13'}));

TEST_F(Uart, CallersCtrlKEmptiesBothRingsAndTheNextOutputShowsTheMark) {
    open();
    memory_line_set_cts(1, false);   // output stays in the transmit ring
    uart_send("queued for the caller");
    inject(1, "typed ahead");
    let_line_settle();
    ASSERT_GT(port_state.tx_count, 0);
    ASSERT_GT(port_state.rx_count, 0);
    door.input_line = "stacked words";
    console_io.local_keys = "x";
    inject(1, "\x0B");
    let_line_settle();
    EXPECT_EQ(port_state.tx_count, 0);
    EXPECT_EQ(read_waiting(), "");
    EXPECT_EQ(door.line_counter, 9000);
    EXPECT_TRUE(door.input_line.empty());
    EXPECT_TRUE(console_io.local_keys.empty());

    memory_line_set_cts(1, true);
    emit_text("next");
    let_line_settle();
    EXPECT_EQ(sent_on(1), "^K\r\nnext");
    EXPECT_EQ(row_text(1), "^K");
    EXPECT_EQ(row_text(2), "next");
}

TEST_F(Uart, E3NeverReachesTheProgram) {
    open();
    inject(1, "a\xE3" "b\xE3\xE3");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "ab");
}

TEST_F(Uart, AllByteValuesArriveExceptThoseWithAMeaning) {
    open();
    set_xonxoff(false);   // as while the door waits for a key
    std::string got;
    for (int v = 0; v < 256; ++v) {
        inject(1, std::string(1, static_cast<char>(v)));
        let_line_settle();
        got += read_waiting();
    }
    std::string expected;
    for (int v = 0; v < 256; ++v) {
        // Ctrl-K aborts, E3h is dropped, FEh pauses and FFh, the next byte, resumes and is lost.
        if (v == 0x0B || v == 0xE3 || v == 0xFE || v == 0xFF) continue;
        expected += static_cast<char>(v);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(port_state.paused);
    EXPECT_EQ(door.line_counter, 9000);
}

TEST_F(Uart, AFloodFillsTheRingAndTheRestIsDropped) {
    open();
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += static_cast<char>('A' + i % 26);
    inject(1, flood);
    let_line_settle();
    EXPECT_EQ(port_state.rx_count, RING_SIZE);
    EXPECT_EQ(read_waiting(), flood.substr(0, RING_SIZE));
    // The ring keeps working across its end.
    for (int round = 0; round < 3; ++round) {
        std::string part = flood.substr(static_cast<size_t>(round) * 1700, 1700);
        inject(1, part);
        let_line_settle();
        EXPECT_EQ(read_waiting(), part) << "round " << round;
    }
}

TEST_F(Uart, SevenBitLineStripsTheHighBit) {
    set_seven_bit_line(true);
    open();
    inject(1, "\xC1\x62");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "Ab");
}

struct LineErrorCase {
    uint8_t lsr_bits;          // what the noisy line sets
    uint16_t PortState::*count;   // the counter that goes up
};

class UartLineError : public Uart, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(UartLineError, DamagedBytesAreCountedAndDropped) {
    LineErrorCase c = GetParam();
    open();
    ASSERT_TRUE(uart_model_inject_line_error(0x3F8, c.lsr_bits, 'x'));
    let_line_settle();
    EXPECT_EQ(port_state.*c.count, 1);
    inject(1, "ok");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UartLineError,
                         ::testing::Values(LineErrorCase{LSR_OE, &PortState::overrun_errors},
                                           LineErrorCase{LSR_PE, &PortState::parity_errors},
                                           LineErrorCase{LSR_FE, &PortState::framing_errors},
                                           LineErrorCase{LSR_BI, &PortState::break_count}));

// ---- CTS ----

TEST_F(Uart, CtsHeldLowShowsFlowUntilItRises) {
    open();
    memory_line_set_cts(1, false);
    uart_send("waiting for CTS");
    static std::string seen;
    seen.clear();
    clock_watch.hook = [](uint32_t elapsed) {
        if (elapsed >= 5000 && seen.empty()) {
            seen = row_text(1);
            memory_line_set_cts(1, true);
        }
    };
    uart_drain();
    EXPECT_EQ(seen, "[FLOW]");
    EXPECT_EQ(row_text(1), "");   // the mark is taken off again
    EXPECT_EQ(local_where_x(), 1);
    let_line_settle();
    EXPECT_EQ(sent_on(1), "waiting for CTS");
    EXPECT_FALSE(door.call_ended);
    EXPECT_FALSE(port_state.cts_ignored);
}

TEST_F(Uart, CtsLowForTwentySecondsIsALockUp) {
    open();
    memory_line_hangup_on_dtr(1, false);   // see what happens to the output afterwards
    memory_line_set_cts(1, false);
    uart_send("stuck");
    static uint32_t dropped_at;
    dropped_at = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (dropped_at == 0 && memory_line_dtr_drops(1) > 0) dropped_at = elapsed;
    };
    uint32_t bells = video.bells;
    uart_drain();
    EXPECT_GE(dropped_at, 20000u);
    EXPECT_EQ(row_text(1), "[FLOW]");
    EXPECT_EQ(row_text(2), "[CTS LOCKUP!]");
    EXPECT_EQ(video.bells - bells, 5u);
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
    EXPECT_TRUE(port_state.cts_ignored);
    EXPECT_TRUE(door.call_ended);
    let_line_settle();
    EXPECT_EQ(sent_on(1), "stuck");   // CTS no longer gates the output
}

TEST_F(Uart, CtsIgnoredByTheBbsSettingNeverGatesOutput) {
    pcb_config.cts_ignored = true;
    open();
    memory_line_set_cts(1, false);
    port_send("regardless");
    port_drain();
    let_line_settle();
    EXPECT_EQ(sent_on(1), "regardless");
    EXPECT_EQ(row_text(1), "");
}

}  // namespace
