"""The README's example of a firmware test: the board fixture comes from
the boardsim_pytest plugin."""


def test_the_clock_shows_its_fifth_second(board):
    assert board.run_until_console("Quindle routine!", within="1s")
    assert board.run_until_console(r"^13:38:05 2018-11-24$", within="6s")
    assert board.leds["D1"] != board.leds["D2"]


def test_without_its_pll_the_firmware_falls_back_to_16_mhz(make_board):
    board = make_board(faults=["pll-never-locks@SysCtlClockFreqSet"])
    board.run_until_console("13:38:01", within="2s")
    assert board.read32("g_ui32SysClock") == 16_000_000
    print(board.fault_notes)  # what the firmware did: which poll gave up, with what result
