"""pytest fixtures for testing firmware on the simulated board.

Load the plugin with ``pytest -p boardsim_pytest`` or with
``pytest_plugins = ["boardsim_pytest"]`` in the conftest.py at the top of
the tests, with this directory on PYTHONPATH.

Fixtures:
    board           a boardsim.Board with the image loaded, new for each test
    make_board      a factory for boards with settings of their own:
                    make_board(faults=["pll-never-locks@SysCtlClockFreqSet"], coverage=True)
    boardsim_image  the image path the two use

The image is the one given with ``--boardsim-image PATH`` (or in the
environment as BOARDSIM_IMAGE), else the firmware of the build this module
belongs to. A failed test that used ``board`` shows the console's end.
"""

import os

import pytest

import boardsim

CONSOLE_SHOWN_ON_FAILURE = 2000  # characters from the end


def pytest_addoption(parser):
    parser.addoption(
        "--boardsim-image",
        default=os.environ.get("BOARDSIM_IMAGE"),
        help="firmware image (ELF or .bin) for the board fixture; default: this build's firmware",
    )


@pytest.fixture
def boardsim_image(request):
    return request.config.getoption("--boardsim-image") or boardsim.default_image()


@pytest.fixture
def make_board(boardsim_image):
    def make(image=None, **settings):
        return boardsim.Board(image or boardsim_image, **settings)

    return make


@pytest.fixture
def board(make_board):
    return make_board()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    used = getattr(item, "funcargs", {}).get("board")
    if report.when == "call" and report.failed and isinstance(used, boardsim.Board):
        shown = used.console[-CONSOLE_SHOWN_ON_FAILURE:]
        report.sections.append(("boardsim console at %.6f s" % used.now, repr(shown)))
