"""The state of the board's blocks kept by a script and given back: a board
that ran another way takes on what the saved one's blocks held; a record
that is not one, or is of another board, is a ValueError."""

import os

import pytest

import boardsim

REGISTERS = ["UART0.UART_INT_BAUD_DIV", "UART0.UART_FRAC_BAUD_DIV", "SYSCTL_RUN_SLEEP_CLOCK_CFG", "SYSCTL_MEMORY_TIMING0", "GPION.GPIO_DIRECTION"]


def registers(board):
    return {name: board.read_register(name) for name in REGISTERS}


def test_a_board_takes_back_the_blocks_another_saved():
    saved = boardsim.Board()
    saved.run_for("1.5s")
    record = saved.save_blocks()
    # Without its PLL the console's UART divides 16 MHz, not 120 MHz.
    other = boardsim.Board(faults=["pll-never-locks"])
    other.run_for("1.5s")
    assert registers(other) != registers(saved)
    other.restore_blocks(record)
    assert other.save_blocks() == record
    assert registers(other) == registers(saved)


def test_a_record_that_does_not_fit_the_board_is_a_value_error(tmp_path):
    board = boardsim.Board()
    record = board.save_blocks()
    # A part without CAN0: one block fewer.
    boards = os.path.dirname(os.environ["BOARDSIM_SENSOR_BOARD"])
    without_can = tmp_path / "without-can.dts"
    with open(os.path.join(boards, "clock-console.dts")) as console_board:
        without_can.write_text(console_board.read() + '&can0 { status = "disabled"; };\n')
    other_part = boardsim.Board(board=str(without_can))
    for bad, problem in [
        (b"", "the blocks' record: the saved state is cut short"),
        (b"NOTBLOCK" + record[8:], "the blocks' record: not a record of the board's blocks"),
        (record[:-1], "the blocks' record: the saved state is cut short"),
        (record + b"\0", "the blocks' record: the saved state is longer than the model's"),
    ]:
        with pytest.raises(ValueError, match="^" + problem):
            board.restore_blocks(bad)
    with pytest.raises(ValueError, match="the blocks' record holds"):
        other_part.restore_blocks(record)
