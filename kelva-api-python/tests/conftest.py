import os

import pytest

import kelva

# The bed's camera, for the tests that need one (net).
MAC = os.environ.get("KELVA_TEST_CAMERA_MAC", "02:6b:76:00:00:01")


def pytest_configure(config):
    config.addinivalue_line("markers", "net: needs the camera test bed (run through testing/netns/with-camera)")
    config.addinivalue_line("markers", "walk: calls every callable of the module in child processes (a test of its own)")


@pytest.fixture(scope="module")
def system():
    system = kelva.create_system()
    yield system
    system.dispose()


@pytest.fixture(scope="module")
def camera_info(system):
    for _ in range(10):
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == MAC:
                return info
    pytest.fail("the bed's camera was not enumerated")
