import os
import sys

import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "net: needs the camera test bed (run through testing/netns/with-camera)")


@pytest.fixture
def unraisable(monkeypatch):
    """Collects what reaches the interpreter's unraisable hook."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info))
    return seen


def camera_mac():
    return os.environ.get("KELVA_TEST_CAMERA_MAC", "")
