"""The clock console from Python: the banner and the time lines, a firmware
function called with arguments, and input on the receive line."""

import os

import pytest

import boardsim
from console_text import BANNER, time_lines


def test_the_banner_and_then_one_time_line_a_second(board):
    assert board.run_until_console("Quindle routine!", within="50ms") == "Quindle routine!"
    assert board.now < 0.05
    assert board.run_until_console(r"^13:38:0\d 2018-11-24$", within="2s") == "13:38:01 2018-11-24"
    assert board.run_until_console("13:38:03", within="3s") == "13:38:03 2018-11-24"
    assert 3.0 < board.now < 3.4
    lines = time_lines(board.console)
    assert lines[:3] == ["13:38:01 2018-11-24", "13:38:02 2018-11-24", "13:38:03 2018-11-24"]
    assert board.leds in ({"D1": True, "D2": False}, {"D1": False, "D2": True})


def test_a_console_wait_that_runs_out_of_time_names_the_last_line(board):
    with pytest.raises(boardsim.Timeout) as raised:
        board.run_until_console("13:38:09", within="2.5s")
    assert str(raised.value) == (
        "the console line '13:38:09' was not met within 2.5 s (waited for from 0.000000 s); "
        "the last console line: '13:38:02 2018-11-24'"
    )
    assert raised.value.stop.reason == "time-limit"
    assert raised.value.stop.time == pytest.approx(2.5)


def test_a_firmware_function_called_with_arguments(board):
    board.run_until("ConfigureRTC")  # the console is set up, the banner on its way
    # The formatter takes a string placed in SRAM and ints; its bytes leave
    # the UART after the call has returned.
    board.call("UARTprintf", "pass %d of %s: %03d\n", 7, "ten", -5)
    board.run_for("5ms")
    assert board.console == BANNER + "pass 7 of ten: -05\r\n"
    # The clock set-up with other requests, as the driver states them.
    assert board.call("SysCtlClockFreqSet", 0xF1000680, 60000000) == 60000000
    assert board.call("SysCtlClockFreqSet", 0xF1000680, 100000000) == 80000000
    assert board.system_clock == 80000000


def test_a_byte_on_the_receive_line_comes_back():
    echo = boardsim.Board(os.environ["BOARDSIM_UART_ECHO"])
    assert echo.run_until_console("^echo$", within="100ms") == "echo"
    echo.receive(b"z")
    assert echo.run_until_console("^z$", within="100ms") == "z"
    echo.receive("?")
    assert echo.run_until_console("^F", within="100ms").startswith("F")


def test_faults_of_the_receive_line_reach_the_program_with_their_error_bits():
    echo = boardsim.Board(os.environ["BOARDSIM_UART_ECHO"])
    echo.run_until_console("^echo$", within="100ms")
    echo.receive_fault("framing", 0x43)
    echo.receive_fault("break")
    echo.receive(b"!")
    echo.run_for("5ms")
    assert echo.console.endswith("[E1]C[E4]\0!")
    with pytest.raises(ValueError, match="'stuck' is not a receive fault: framing, parity or break"):
        echo.receive_fault("stuck")
    with pytest.raises(ValueError, match="the board has no UART9"):
        echo.receive_fault("break", uart=9)
