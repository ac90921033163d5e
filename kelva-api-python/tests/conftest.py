import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "net: needs the camera test bed (run through testing/netns/with-camera)")
    config.addinivalue_line("markers", "walk: calls every callable of the module in child processes (a test of its own)")
