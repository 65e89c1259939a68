"""The chips on a board file's I2C bus, driven from Python: the LM75's
temperature set from a script is what the i2c_chips image reads, and a value
the board has no chip for is an error naming the chips there are."""

import os

import pytest

import boardsim


def chips_board():
    return boardsim.Board(os.environ["BOARDSIM_I2C_CHIPS"], board=os.environ["BOARDSIM_SENSOR_BOARD"])


def sensor_readings(board):
    raw = board.read_memory("g_pui16Sensor", 4)
    return int.from_bytes(raw[0:2], "little"), int.from_bytes(raw[2:4], "little")


def test_the_image_reads_the_temperatures_the_script_set():
    board = chips_board()
    board.set_chip("sensor.celsius", 21.5)
    board.set_chip("sensor.celsius", -40, at="150ms")
    stop = board.run_until("Finished", within="2s")
    assert stop.reason == "reached-address", stop.report
    assert sensor_readings(board) == (21.5 * 2 * 128, (-80 << 7) & 0xFFFF)


@pytest.mark.parametrize(
    "target, value, at, message",
    [
        ("eeprom2.celsius", 20, None, "no chip named eeprom2 (its chips: eeprom, sensor)"),
        ("sensor.volts", 1, None, "sensor has no value named 'volts'"),
        ("sensor.celsius", 130, None, "an LM75 reads -55 to 125 degC"),
        ("sensor.celsius", 20, "1ms", "lies before the board's time"),
    ],
)
def test_a_bad_chip_value_is_one_clear_error(target, value, at, message):
    board = chips_board()
    board.run_for("2ms")
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        board.set_chip(target, value, at=at)


def slave_board():
    return boardsim.Board(os.environ["BOARDSIM_I2C_SLAVE"], board=os.environ["BOARDSIM_SENSOR_BOARD"])


def test_a_script_is_the_controller_of_the_programs_slave():
    board = slave_board()
    board.run_for("1ms")
    assert board.i2c_transfer(0x3C, b"\x41\x42", read=2) == (True, b"\x42\x43")
    assert board.i2c_transfer(0x3D, b"\x00") == (False, b"")
    assert board.read_memory("g_pui8Received", 2) == b"AB"


def test_a_transfer_ends_in_the_time_allowed_and_bad_input_is_an_error():
    board = slave_board()
    board.run_for("1ms")
    with pytest.raises(boardsim.Timeout, match="did not end within"):
        board.i2c_transfer(0x3C, b"\x01", within="50us")
    with pytest.raises(ValueError, match="no I2C10"):
        board.i2c_transfer(0x3C, b"\x01", bus=10)
    with pytest.raises(ValueError, match="addresses are 0x00-0x7f"):
        board.i2c_transfer(0x80)


def test_a_program_without_a_slave_acknowledges_nothing():
    board = chips_board()
    assert board.i2c_transfer(0x3C, b"\x01", read=1) == (False, b"")
