import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "net: needs the camera test bed (run through testing/netns/with-camera)")
