"""The Board's view of the machine: memory and registers by address or name,
the stop report as an object, the register trace and the ROM log, and one
clear exception for what it cannot do."""

import os
import re
import signal
import threading

import pytest

import boardsim

CALENDAR_LOAD = [("HIB.HIB_CAL_LOAD_TIME", 0x000D2600), ("HIB.HIB_CAL_LOAD_DATE", 0x06120B18)]


def test_memory_and_registers_by_address_and_by_name(board):
    stop = board.run_until("main")
    assert (stop.reason, stop.where, stop.pc) == ("reached-address", "main", board.symbol("main"))
    assert board.reg("PC") == board.symbol("main")
    board.set_reg("r7", 0xDEADBEEF)
    assert board.reg("r7") == 0xDEADBEEF

    board.write32("g_ui32SysClock", 1234)
    assert board.read32(board.symbol("g_ui32SysClock")) == 1234
    block = board.place_bytes(b"\x01\x02\x03\x04")
    board.write_memory(block + 1, b"xy")
    assert board.read_memory(block, 4) == b"\x01xy\x04"

    board.run_until("ConfigureRTC")  # port N is an output by now
    assert board.read_register("SYSCTL.SYSCTL_DEVICE_ID0") == board.read_register(0x400FE000) == 0x100A0000
    board.write_register(0x40064000 + (0x03 << 2), 0x03)  # port N's masked data address for pins 0 and 1
    assert board.leds == {"D1": True, "D2": True}
    assert board.pin("pn1") and not board.pin("PA7")


def test_the_stop_report_as_an_object(make_board):
    board = make_board(faults=["hib-write-stuck"])
    stop = board.run_for(0.5)
    assert (stop.reason, stop.description) == ("time-limit", "time limit reached")
    assert stop.time == pytest.approx(0.5) and stop.time_ps >= 500_000_000_000
    assert stop.where.startswith("_HibernateWriteComplete") and stop.pc == board.reg("pc")
    assert stop.instructions == board.instructions and stop.cycles == board.cycles
    assert stop.lowest_sp < 0x20000100
    assert stop.fault is None
    assert (stop.poll_loop.register, stop.poll_loop.address) == ("HIB_CONTROL", 0x400FC010)
    (note,) = stop.guest_notes
    assert (note.kind, note.block, note.count) == ("misuse", "HIB", 1)
    assert note.message == "write to HIB_CONTROL while write-complete (HIB_CONTROL bit 31) is low"
    assert stop.report.startswith("stopped: time limit reached at _HibernateWriteComplete")
    assert "\n  injected " + stop.fault_notes[0] + "\n" in stop.report


def test_the_itm_ports_read_as_a_uart_is(make_board):
    board = make_board(os.environ["BOARDSIM_ITM_PRINTF"])
    board.run_until("ItmDone")
    assert board.itm().startswith(b"ITM line 1 of 3: 0xc0de0001\n")
    assert (board.itm(3), board.itm(5)) == (b"\x12\x34\x12\x34\x56\x78", b"")
    with pytest.raises(ValueError, match="the ITM has no stimulus port 32"):
        board.itm(32)


def test_the_register_trace_and_the_rom_log(board):
    board.trace(blocks=["hib"])
    board.run_until("HibernateCalendarGet")
    writes = [(access.register, access.value) for access in board.traced if access.write]
    assert [write for write in writes if write in CALENDAR_LOAD] == CALENDAR_LOAD
    assert {access.register.split(".")[0] for access in board.traced} == {"HIB"}
    first = board.traced[0]
    assert first.time > 0 and first.size == 4 and first.where.startswith("ControlBitsSet")

    calls = [(call.group, call.entry, call.name, call.args) for call in board.rom_calls[:2]]
    assert calls == [(13, 6, "SysCtlPeripheralPowerUp", [0xF0000800]), (13, 6, "SysCtlPeripheralPowerUp", [0xF0001800])]
    assert board.rom_calls[0].called_from.startswith("ConfigureUART")
    board.clear_trace()
    board.clear_rom_calls()
    assert board.traced == [] and board.rom_calls == []


@pytest.mark.parametrize(
    "act, message",
    [
        (lambda board: board.read32("no_such_symbol"), "the image has no symbol 'no_such_symbol'"),
        (lambda board: board.run_until_console("([", within="1s"), "'([' is not a regular expression: "),
        (lambda board: board.run_until_console("Z{4294967296}"), "'Z{4294967296}' is not a regular expression: "),
        (lambda board: board.run_until_console("a" * 60000), "'aaaa"),
        (lambda board: board.run_until_console("(1)\\1"), "'(1)\\1' is not a regular expression: "),
        (lambda board: board.reg("r16"), "no core register 'r16' (r0-r12, "),
        (lambda board: board.read_memory(0x30000000, 4), "memory at 0x30000000 (+4 bytes) is not mapped"),
        (lambda board: board.read_register("UART_FLAGS"), "'UART_FLAGS' names a register of 8 blocks"),
        (lambda board: board.run_for("2 s"), "'2 s' has an unknown time unit ' s'"),
        (lambda board: board.pin("PN9"), "'PN9' is not a pin"),
        (lambda board: board.trace(blocks=["usb"]), "the board has no block 'usb'"),
    ],
)
def test_a_bad_argument_is_a_value_error_with_one_line(board, act, message):
    with pytest.raises(ValueError) as raised:
        act(board)
    assert str(raised.value).startswith(message)
    assert "\n" not in str(raised.value)


def test_an_image_it_cannot_load_is_an_image_error(tmp_path):
    with pytest.raises(boardsim.ImageError, match=r"^/no/such/firmware\.elf: no such file$"):
        boardsim.Board("/no/such/firmware.elf")
    not_an_image = tmp_path / "notes.txt"
    not_an_image.write_text("hello")
    with pytest.raises(boardsim.ImageError, match="notes.txt: "):
        boardsim.Board(str(not_an_image))


def test_a_run_that_faults_or_never_gets_there_raises_with_its_stop(board):
    board.run_until("ConfigureRTC")
    with pytest.raises(boardsim.Timeout) as waited:
        board.call("SysCtlDelay", 100_000_000, within="1ms")  # 2.5 s of loops
    assert str(waited.value).startswith("SysCtlDelay did not return within 0.001 s: stopped: time limit reached")
    assert waited.value.stop.where.startswith("SysCtlDelay")
    board.set_reg("pc", 0x30000000)  # nothing to fetch there
    with pytest.raises(boardsim.RunError) as raised:
        board.run_until("main", within="1s")
    assert not isinstance(raised.value, boardsim.Timeout)
    assert str(raised.value).startswith("the run did not reach main within 1 s: stopped: stuck in an exception "
                                        "handler at FaultISR")
    stop = raised.value.stop
    assert stop.reason == "stuck-in-handler"
    assert (stop.fault.kind, stop.fault.address) == ("bus fault", 0x30000000)


def test_ctrl_c_stops_a_long_run(board):
    threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        board.run_for("50d")  # about three minutes
    assert 0 < board.now < 50 * 86400


def test_an_assembly_label_is_found_by_name():
    labels = boardsim.Board(os.environ["BOARDSIM_ASM_LABELS"])
    stop = labels.run_until("done", within="1ms")
    assert (stop.where, labels.reg("r0")) == ("done", 10)
    assert labels.symbol("count") < labels.symbol("done")  # file-local labels too
    with pytest.raises(ValueError, match=r"no symbol '\$t'"):
        labels.symbol("$t")  # a mapping symbol marks code, it names nothing


def test_records_show_what_they_hold(make_board):
    board = make_board(faults=["hib-write-stuck"])
    assert repr(board) == "<boardsim.Board firmware.elf at 0.000000000 s>"
    board.trace(blocks=["hib"])
    stop = board.run_for(0.5)
    assert re.fullmatch(r"<boardsim\.RegisterAccess 0\.\d{9} s read HIB\.HIB_CONTROL 0x00000000 "
                        r"\(4 bytes, 0x400FC010\) from \w+\+0x[0-9a-f]+>", repr(board.traced[0]))
    assert re.fullmatch(r"<boardsim\.RomCall 0\.\d{9} s SysCtlPeripheralPowerUp\(0xF0000800\) from ConfigureUART\+0x\w+>",
                        repr(board.rom_calls[0]))
    assert re.fullmatch(r"<boardsim\.PollLoop polling HIB_CONTROL \(0x400FC010\) at pc 0x[0-9A-F]{8}>",
                        repr(stop.poll_loop))
    assert repr(stop.guest_notes[0]) == (
        "<boardsim.GuestNote HIB misuse x1: write to HIB_CONTROL while write-complete (HIB_CONTROL bit 31) is low>")
    board.set_reg("pc", 0x30000000)
    with pytest.raises(boardsim.RunError) as raised:
        board.run_until("main", within="1s")
    assert repr(raised.value.stop.fault) == (
        "<boardsim.CoreFault bus fault at 0x30000000, pc 0x30000000: instruction fetch: no device at 0x30000000>")


def test_a_board_running_on_one_thread_refuses_another_thread(board):
    """The run holds the board; the other thread's calls raise boardsim.Error
    (a RuntimeError) until it is over. The worker ends the run with Ctrl-C."""
    refused = []

    def meanwhile():
        while not refused:
            try:
                board.read32(0x20000000)
            except RuntimeError as error:
                refused.append(str(error))
        with pytest.raises(RuntimeError):
            board.run_for("1s")
        os.kill(os.getpid(), signal.SIGINT)

    worker = threading.Thread(target=meanwhile)
    worker.start()
    with pytest.raises(KeyboardInterrupt):
        board.run_for(90 * 86400)  # ended by the worker long before
    worker.join()
    assert refused[0].startswith("the Board is running on another thread")
    assert board.read32(0x20000000) >= 0


def test_boards_on_their_own_threads_run_alike(make_board):
    boards = [make_board() for _ in range(3)]
    threads = [threading.Thread(target=b.run_for, args=("3s",)) for b in boards]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert {b.console for b in boards} == {boards[0].console} and "13:38:02" in boards[0].console


def test_a_read_past_the_board_is_refused_before_anything_is_allocated(board):
    with pytest.raises(ValueError, match=r"memory at 0x00000000 \(\+8589934592 bytes\) is not mapped"):
        board.read_memory(0, 2**33)
    with pytest.raises(ValueError, match="scratch SRAM exhausted"):
        board.allocate(2**32)
