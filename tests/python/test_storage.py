"""The EEPROM kept in a file from Python: named to the Board, or by the board
file's EEPROM node; a second board on the same file reads what the first
wrote."""

import os

import pytest

import boardsim

STORE_IMAGE = os.environ["BOARDSIM_EEPROM_STORE"]
CLOCK_CONSOLE = os.path.join(os.path.dirname(__file__), "..", "..", "boards", "clock-console.dts")


def found(board):
    board.run_for("20ms")
    assert board.read32("g_ui32Done") == 1
    return board.read32("g_ui32Found5")


def test_a_word_written_is_there_for_the_next_board_on_the_same_file(tmp_path):
    store = str(tmp_path / "eeprom.bin")
    assert found(boardsim.Board(STORE_IMAGE, eeprom=store)) == 0xFFFFFFFF
    assert found(boardsim.Board(STORE_IMAGE, eeprom=store)) == 0x12345678
    assert found(boardsim.Board(STORE_IMAGE)) == 0xFFFFFFFF, "without a file the EEPROM starts erased"


def test_the_board_file_names_the_eeprom_file(tmp_path):
    store = tmp_path / "kept.eeprom"
    board_file = tmp_path / "board.dts"
    with open(os.path.abspath(CLOCK_CONSOLE)) as original:
        board_file.write_text(original.read() + '\n&eeprom { boardsim,file = "%s"; };\n' % store)
    assert found(boardsim.Board(STORE_IMAGE, board=str(board_file))) == 0xFFFFFFFF
    assert store.stat().st_size > 0
    assert found(boardsim.Board(STORE_IMAGE, board=str(board_file))) == 0x12345678


def test_a_file_that_is_no_eeprom_store_is_refused(tmp_path):
    store = tmp_path / "short.bin"
    store.write_bytes(b"\0" * 10)
    with pytest.raises(boardsim.ImageError, match="an EEPROM store holds 7684 bytes"):
        boardsim.Board(STORE_IMAGE, eeprom=str(store))
